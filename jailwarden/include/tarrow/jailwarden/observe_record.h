// The lines jailwarden writes for an observing caller: the per-call records
// and the first line on the observe socket, and the connect-failure line on
// standard error.
//
// Every function formats into a caller-given buffer and returns the number of
// bytes to write; each line is whole (it ends in "}\n") and fits its buffer.
// No allocation and no system call, so they are safe from any thread.
#pragma once

#include <cstddef>

namespace tarrow::jailwarden {

inline constexpr std::size_t record_buffer_size = 8960;
inline constexpr std::size_t escaped_path_buffer_size = 8448;
// Escaping stops taking input once the output is longer than this; one more
// escape adds at most 6 bytes, so an escaped path is at most 8446 bytes.
inline constexpr std::size_t escaped_path_limit = 8440;
inline constexpr std::size_t first_line_buffer_size = 768;
// Begins a record's path when only its end could be resolved (a working
// directory or directory descriptor too deep for the kernel to name): what
// follows is the path's last components, from a "/" on. A complete path
// always begins with "/", so readers tell the two apart by the first byte.
inline constexpr char incomplete_path_marker[] = "<incomplete>";
inline constexpr std::size_t connect_failure_buffer_size = 256;

// Escapes length bytes of path for a JSON string into out: '"' and '\' get a
// backslash, bytes 0x00-0x1F become \u00xx, every other byte is copied. Stops
// at escaped_path_limit and never writes more than room bytes nor splits an
// escape. out must hold room + 1 bytes; the result is NUL-terminated. Returns
// the escaped length.
std::size_t escape_path(const char* path, std::size_t length, char* out, std::size_t room);

// One record line for a notified call. The path is shortened when the whole
// line would not fit record_buffer_size - 1 bytes; only an encoded command
// too long for any line is itself cut. Returns the line's length, 0 when it
// cannot be formatted.
std::size_t format_record(char (&out)[record_buffer_size], int nr, const char* name, int pid, const char* path,
                          std::size_t path_length, const char* encoded_command);

// The line sent once after connecting: the first 700 bytes of the encoded
// command.
std::size_t format_first_line(char (&out)[first_line_buffer_size], const char* encoded_command);

// The standard-error line for a failed connect; the path is shortened when
// the line would not fit the buffer.
std::size_t format_connect_failure(char (&out)[connect_failure_buffer_size], const char* path,
                                   const char* error_text);

}  // namespace tarrow::jailwarden
