// The three classic-BPF seccomp programs that jailwarden installs, and the
// table of file-modifying system calls that the observe filter reports.
//
// The base and namespace programs are fixed arrays; the observe program is
// built from a table at run time. Nothing here makes a system call, so the
// functions are safe from any thread and after fork.
#pragma once

#include <linux/filter.h>

#include <cstddef>
#include <cstdint>

namespace tarrow::jailwarden {

// One observed system call: its x86-64 number, the name the records carry,
// and the argument positions (0-5, or -1 for none) of its paths, its open
// flags and the directory descriptors the paths are relative to.
struct observed_syscall {
  int32_t nr;
  const char* name;
  int8_t path_arg;
  int8_t path2_arg;
  int8_t flags_arg;
  int8_t dirfd_arg;
  int8_t dirfd2_arg;
};

extern const observed_syscall observed_syscalls[];
extern const std::size_t observed_syscalls_count;

// The first row whose number is nr, or nullptr.
const observed_syscall* find_observed_syscall(int32_t nr);

inline constexpr std::size_t base_filter_length = 22;
inline constexpr std::size_t namespace_filter_length = 42;
inline constexpr std::size_t observe_filter_capacity = 80;

// Open flags that make an open worth reporting: write, read-write, create,
// truncate, append.
inline constexpr uint32_t observed_open_flags = 0x643;

// Kills other architectures and x32 calls; refuses io_uring, AF_UNIX and
// AF_VSOCK sockets and the terminal-input requests TIOCSTI and TIOCLINUX with
// EPERM.
const sock_filter* base_filter();
// The base filter less its refusal of AF_UNIX sockets, for callers that
// confine Unix sockets otherwise (SRT_ALLOW_UNIX_SOCKETS): same length.
const sock_filter* base_filter_with_unix_sockets();

// Kills other architectures and x32 calls; refuses mounting, joining
// namespaces and creating user or mount namespaces.
const sock_filter* namespace_filter();

// Builds the observe program for rows into out. Returns its length, or 0
// when it would need more than capacity instructions.
std::size_t build_observe_filter(const observed_syscall* rows, std::size_t row_count, sock_filter* out,
                                 std::size_t capacity);

}  // namespace tarrow::jailwarden
