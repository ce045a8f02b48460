/*
 * Formats the single lines the observer sends, each into a fixed array, returning its length or 0
 * when no whole line can be made. format_record measures its line with an empty path first, then
 * lets escape_path fill only the room left; when even that line is too long, the command text is
 * cut instead. The other two formatters clamp to their buffers.
 */
#include "tarrow/jailwarden/observe_record.h"

#include "tarrow/jailwarden/messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tarrow::jailwarden {

std::size_t escape_path(const char* path, std::size_t length, char* out, std::size_t room) {
  static const char hex[] = "0123456789abcdef";
  std::size_t used = 0;
  for (std::size_t i = 0; i < length; ++i) {
    // Checked before each byte, so the result may pass escaped_path_limit by at most one escape of
    // up to 6 bytes.
    if (used > escaped_path_limit) break;
    const unsigned char byte = static_cast<unsigned char>(path[i]);
    char escape[6];
    std::size_t escape_length = 0;
    if (byte == '"' || byte == '\\') {
      escape[0] = '\\';
      escape[1] = static_cast<char>(byte);
      escape_length = 2;
    } else if (byte < 0x20) {
      std::memcpy(escape, "\\u00", 4);
      escape[4] = hex[byte >> 4];
      escape[5] = hex[byte & 0xF];
      escape_length = 6;
    } else {
      escape[0] = static_cast<char>(byte);
      escape_length = 1;
    }
    // An escape is never split; the path ends at the last whole one that fits.
    if (used + escape_length > room) break;
    std::memcpy(out + used, escape, escape_length);
    used += escape_length;
  }
  // out must hold room plus one byte for this terminator.
  out[used] = '\0';
  return used;
}

std::size_t format_record(char (&out)[record_buffer_size], int nr, const char* name, int pid, const char* path,
                          std::size_t path_length, const char* encoded_command) {
  const bool with_command = encoded_command != nullptr && encoded_command[0] != '\0';
  const std::size_t max_line = record_buffer_size - 1;

  // The line without its path tells how much room the path may take.
  const int bare = with_command
                       ? std::snprintf(nullptr, 0, messages::observe_record_with_command, nr, name, pid, "",
                                       encoded_command)
                       : std::snprintf(nullptr, 0, messages::observe_record, nr, name, pid, "");
  if (bare <= 0) return 0;

  char escaped[escaped_path_buffer_size];
  int length = 0;
  if (static_cast<std::size_t>(bare) <= max_line) {
    // The path gets what the empty-path line leaves of max_line, capped by escaped's own size less
    // its terminator.
    const std::size_t room = std::min(max_line - static_cast<std::size_t>(bare), escaped_path_buffer_size - 1);
    escape_path(path, path_length, escaped, room);
    length = with_command ? std::snprintf(out, sizeof out, messages::observe_record_with_command, nr, name, pid,
                                          escaped, encoded_command)
                          : std::snprintf(out, sizeof out, messages::observe_record, nr, name, pid, escaped);
  } else {
    // Only a command text of nearly 9 KB gets here: keep what fits so that
    // the reader still gets one whole line.
    const std::size_t command_length = std::strlen(encoded_command);
    const std::size_t frame = static_cast<std::size_t>(bare) - command_length;
    if (frame >= max_line) return 0;
    char command[record_buffer_size];
    // frame is everything but the command text; since bare exceeds max_line, kept is shorter than
    // the command, and the line comes out exactly max_line long with no path.
    const std::size_t kept = max_line - frame;
    std::memcpy(command, encoded_command, kept);
    command[kept] = '\0';
    length = std::snprintf(out, sizeof out, messages::observe_record_with_command, nr, name, pid, "", command);
  }
  // snprintf reports the untruncated length, so a larger value means the line was cut and is
  // dropped.
  if (length <= 0 || static_cast<std::size_t>(length) > max_line) return 0;
  return static_cast<std::size_t>(length);
}

std::size_t format_first_line(char (&out)[first_line_buffer_size], const char* encoded_command) {
  const int length = std::snprintf(out, sizeof out, messages::observe_first_line, encoded_command);
  if (length <= 0) return 0;
  // snprintf returns the length before truncation; the clamp gives the bytes actually written.
  return std::min(static_cast<std::size_t>(length), sizeof out - 1);
}

std::size_t format_connect_failure(char (&out)[connect_failure_buffer_size], const char* path,
                                   const char* error_text) {
  const std::size_t max_line = sizeof out - 1;
  const int bare = std::snprintf(nullptr, 0, messages::observe_connect_failure, 0, "", error_text);
  if (bare <= 0 || static_cast<std::size_t>(bare) >= max_line) return 0;
  // A path that does not fit is cut, never the line's closing "}\n".
  const int path_room = static_cast<int>(max_line - static_cast<std::size_t>(bare));
  const int length = std::snprintf(out, sizeof out, messages::observe_connect_failure, path_room, path, error_text);
  if (length <= 0) return 0;
  return std::min(static_cast<std::size_t>(length), max_line);
}

}  // namespace tarrow::jailwarden
