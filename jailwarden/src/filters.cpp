#include "tarrow/jailwarden/filters.h"

#include <linux/audit.h>
#include <linux/seccomp.h>

#include <cerrno>

namespace tarrow::jailwarden {

namespace {

// Offsets into struct seccomp_data. An argument is read in two 32-bit halves,
// low half first in memory (x86-64 is little-endian).
constexpr uint32_t nr_offset = 0;
constexpr uint32_t arch_offset = 4;
constexpr uint32_t arg_low(int n) { return 16 + 8 * n; }
constexpr uint32_t arg_high(int n) { return 20 + 8 * n; }

constexpr uint32_t x32_syscall_bit = 0x40000000;
constexpr uint32_t no_syscall = 0xFFFFFFFF;  // what a tracer sets to skip a call

// Terminal requests that push input into a terminal (TIOCSTI, and
// TIOCLINUX's paste and selection): typed into the caller's terminal, such
// input runs outside the jail once jailwarden has ended.
constexpr uint32_t tiocsti = 0x5412;
constexpr uint32_t tioclinux = 0x541C;

constexpr uint32_t ret_errno(int error) { return SECCOMP_RET_ERRNO | static_cast<uint32_t>(error); }

constexpr uint16_t load = BPF_LD | BPF_W | BPF_ABS;
constexpr uint16_t jump_eq = BPF_JMP | BPF_JEQ | BPF_K;
constexpr uint16_t jump_ge = BPF_JMP | BPF_JGE | BPF_K;
constexpr uint16_t and_k = BPF_ALU | BPF_AND | BPF_K;
constexpr uint16_t ret = BPF_RET | BPF_K;

constexpr sock_filter op(uint16_t code, uint32_t k) { return sock_filter{code, 0, 0, k}; }
constexpr sock_filter jump(uint16_t code, uint32_t k, uint8_t if_true, uint8_t if_false) {
  return sock_filter{code, if_true, if_false, k};
}

// Jump offsets count from the instruction after the jump; each comment names
// the absolute target. With unix_sockets, AF_UNIX passes (its true branch
// goes to allow like its false one); nothing else differs.
struct base_program_type {
  sock_filter code[base_filter_length];
};

constexpr base_program_type make_base_program(bool unix_sockets) {
  return {{
    /*  0 */ op(load, arch_offset),
    /*  1 */ jump(jump_eq, AUDIT_ARCH_X86_64, 0, 19),  // else 21
    /*  2 */ op(load, nr_offset),
    /*  3 */ jump(jump_ge, x32_syscall_bit, 0, 1),  // 4, else 5
    /*  4 */ jump(jump_eq, no_syscall, 0, 16),      // 5, else 21
    /*  5 */ jump(jump_eq, 425, 14, 0),             // io_uring_setup: 20
    /*  6 */ jump(jump_eq, 426, 13, 0),             // io_uring_enter: 20
    /*  7 */ jump(jump_eq, 427, 12, 0),             // io_uring_register: 20
    /*  8 */ jump(jump_eq, 41, 0, 6),               // socket, else 15
    /*  9 */ op(load, arg_high(0)),
    /* 10 */ op(and_k, 0),
    /* 11 */ jump(jump_eq, 0, 0, 7),  // else 19
    /* 12 */ op(load, arg_low(0)),
    /* 13 */ jump(jump_eq, 40, 6, 0),  // AF_VSOCK: 20
    /* 14 */ jump(jump_eq, 1, unix_sockets ? 4 : 5, 4),  // AF_UNIX: 20 (19 with unix_sockets), else 19
    // The kernel reads an ioctl request as 32 bits: the high half of the
    // argument must not decide, or setting it would slip past.
    /* 15 */ jump(jump_eq, 16, 0, 3),               // ioctl, else 19
    /* 16 */ op(load, arg_low(1)),
    /* 17 */ jump(jump_eq, tiocsti, 2, 0),          // TIOCSTI: 20
    /* 18 */ jump(jump_eq, tioclinux, 1, 0),        // TIOCLINUX: 20, else 19
    /* 19 */ op(ret, SECCOMP_RET_ALLOW),
    /* 20 */ op(ret, ret_errno(EPERM)),
    /* 21 */ op(ret, SECCOMP_RET_KILL_THREAD),
  }};
}

constexpr base_program_type base_program = make_base_program(false);
constexpr base_program_type base_program_with_unix_sockets = make_base_program(true);

constexpr uint32_t clone_newuser = 0x10000000;
constexpr uint32_t clone_newns = 0x00020000;
constexpr uint32_t clone_parent_settid = 0x00100000;

const sock_filter namespace_program[namespace_filter_length] = {
    /*  0 */ op(load, arch_offset),
    /*  1 */ jump(jump_eq, AUDIT_ARCH_X86_64, 0, 39),  // else 41
    /*  2 */ op(load, nr_offset),
    /*  3 */ jump(jump_ge, x32_syscall_bit, 0, 1),  // 4, else 5
    /*  4 */ jump(jump_eq, no_syscall, 0, 36),      // 5, else 41
    /*  5 */ jump(jump_eq, 155, 34, 0),             // pivot_root: 40
    /*  6 */ jump(jump_eq, 165, 33, 0),             // mount: 40
    /*  7 */ jump(jump_eq, 166, 32, 0),             // umount2: 40
    /*  8 */ jump(jump_eq, 308, 31, 0),             // setns: 40
    /*  9 */ jump(jump_eq, 428, 30, 0),             // open_tree: 40
    /* 10 */ jump(jump_eq, 429, 29, 0),             // move_mount: 40
    /* 11 */ jump(jump_eq, 430, 28, 0),             // fsopen: 40
    /* 12 */ jump(jump_eq, 431, 27, 0),             // fsconfig: 40
    /* 13 */ jump(jump_eq, 432, 26, 0),             // fsmount: 40
    /* 14 */ jump(jump_eq, 433, 25, 0),             // fspick: 40
    /* 15 */ jump(jump_eq, 435, 0, 1),              // clone3: 16, else 17
    /* 16 */ op(ret, ret_errno(ENOSYS)),
    /* 17 */ jump(jump_eq, 442, 22, 0),  // mount_setattr: 40
    /* 18 */ jump(jump_eq, 467, 21, 0),  // open_tree_attr: 40
    /* 19 */ jump(jump_eq, 56, 0, 6),    // clone, else 26
    /* 20 */ op(load, arg_high(0)),
    /* 21 */ op(and_k, 0),
    /* 22 */ jump(jump_eq, 0, 0, 16),  // else 39
    /* 23 */ op(load, arg_low(0)),
    /* 24 */ op(and_k, clone_newuser),
    /* 25 */ jump(jump_eq, clone_newuser, 14, 10),  // 40, else 36
    /* 26 */ jump(jump_eq, 272, 0, 12),             // unshare, else 39
    /* 27 */ op(load, arg_high(0)),
    /* 28 */ op(and_k, 0),
    /* 29 */ jump(jump_eq, 0, 0, 9),  // else 39
    /* 30 */ op(load, arg_low(0)),
    /* 31 */ op(and_k, clone_newuser),
    /* 32 */ jump(jump_eq, clone_newuser, 7, 0),  // 40
    /* 33 */ op(load, arg_low(0)),
    /* 34 */ op(and_k, clone_parent_settid),
    /* 35 */ jump(jump_eq, clone_parent_settid, 4, 0),  // 40
    /* 36 */ op(load, arg_low(0)),                      // clone and unshare meet here
    /* 37 */ op(and_k, clone_newns),
    /* 38 */ jump(jump_eq, clone_newns, 1, 0),  // 40, else 39
    /* 39 */ op(ret, SECCOMP_RET_ALLOW),
    /* 40 */ op(ret, ret_errno(EPERM)),
    /* 41 */ op(ret, SECCOMP_RET_KILL_THREAD),
};

constexpr int8_t none = -1;

}  // namespace

const observed_syscall observed_syscalls[] = {
    {257, "openat", 1, none, 2, 0, none},
    {437, "openat2", 1, none, none, 0, none},
    {263, "unlinkat", 1, none, none, 0, none},
    {258, "mkdirat", 1, none, none, 0, none},
    {259, "mknodat", 1, none, none, 0, none},
    {266, "symlinkat", 2, none, none, 1, none},
    {265, "linkat", 1, 3, none, 0, 2},
    {264, "renameat", 1, 3, none, 0, 2},
    {316, "renameat2", 1, 3, none, 0, 2},
    {268, "fchmodat", 1, none, none, 0, none},
    {452, "fchmodat2", 1, none, none, 0, none},
    {260, "fchownat", 1, none, none, 0, none},
    {280, "utimensat", 1, none, none, 0, none},
    {2, "open", 0, none, 1, none, none},
    {85, "creat", 0, none, none, none, none},
    {87, "unlink", 0, none, none, none, none},
    {84, "rmdir", 0, none, none, none, none},
    {82, "rename", 0, 1, none, none, none},
    {86, "link", 0, 1, none, none, none},
    {88, "symlink", 1, none, none, none, none},
    {83, "mkdir", 0, none, none, none, none},
    {133, "mknod", 0, none, none, none, none},
    {76, "truncate", 0, none, none, none, none},
    {90, "chmod", 0, none, none, none, none},
    {92, "chown", 0, none, none, none, none},
    {94, "lchown", 0, none, none, none, none},
    {132, "utime", 0, none, none, none, none},
    {235, "utimes", 0, none, none, none, none},
    {261, "futimesat", 1, none, none, 0, none},
    {188, "setxattr", 0, none, none, none, none},
    {189, "lsetxattr", 0, none, none, none, none},
    {197, "removexattr", 0, none, none, none, none},
    {198, "lremovexattr", 0, none, none, none, none},
    {463, "setxattrat", 1, none, none, 0, none},
    {466, "removexattrat", 1, none, none, 0, none},
};

const std::size_t observed_syscalls_count = sizeof observed_syscalls / sizeof observed_syscalls[0];

const observed_syscall* find_observed_syscall(int32_t nr) {
  for (std::size_t i = 0; i < observed_syscalls_count; ++i) {
    if (observed_syscalls[i].nr == nr) return &observed_syscalls[i];
  }
  return nullptr;
}

const sock_filter* base_filter() { return base_program.code; }

const sock_filter* base_filter_with_unix_sockets() { return base_program_with_unix_sockets.code; }

const sock_filter* namespace_filter() { return namespace_program; }

std::size_t build_observe_filter(const observed_syscall* rows, std::size_t row_count, sock_filter* out,
                                 std::size_t capacity) {
  std::size_t plain_rows = 0;
  std::size_t flag_rows = 0;
  for (std::size_t i = 0; i < row_count; ++i) {
    if (rows[i].flags_arg < 0)
      ++plain_rows;
    else
      ++flag_rows;
  }
  const std::size_t length = 4 + plain_rows + 4 * flag_rows + 2;
  // Within 80 instructions every forward jump fits the 8-bit offsets.
  if (length > capacity || length > observe_filter_capacity) return 0;

  const std::size_t allow = length - 2;
  const std::size_t notify = length - 1;
  auto offset = [](std::size_t from, std::size_t to) { return static_cast<uint8_t>(to - from - 1); };

  std::size_t at = 0;
  out[at] = op(load, arch_offset);
  ++at;
  out[at] = jump(jump_eq, AUDIT_ARCH_X86_64, 0, offset(at, allow));
  ++at;
  out[at] = op(load, nr_offset);
  ++at;
  // x32 calls are left to the base filter, which kills them.
  out[at] = jump(jump_ge, x32_syscall_bit, offset(at, allow), 0);
  ++at;

  for (std::size_t i = 0; i < row_count; ++i) {
    if (rows[i].flags_arg >= 0) continue;
    out[at] = jump(jump_eq, static_cast<uint32_t>(rows[i].nr), offset(at, notify), 0);
    ++at;
  }

  // Opens are reported only when they may change the file: reads stay off the
  // supervisor's path entirely.
  for (std::size_t i = 0; i < row_count; ++i) {
    if (rows[i].flags_arg < 0) continue;
    const std::size_t next_block = at + 4;  // after the last block: allow
    out[at] = jump(jump_eq, static_cast<uint32_t>(rows[i].nr), 0, offset(at, next_block));
    ++at;
    out[at] = op(load, arg_low(rows[i].flags_arg));
    ++at;
    out[at] = op(and_k, observed_open_flags);
    ++at;
    out[at] = jump(jump_eq, 0, offset(at, allow), offset(at, notify));
    ++at;
  }

  out[at] = op(ret, SECCOMP_RET_ALLOW);
  ++at;
  out[at] = op(ret, SECCOMP_RET_USER_NOTIF);
  ++at;
  return at;
}

}  // namespace tarrow::jailwarden
