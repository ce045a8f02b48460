/*
 * Checks the three seccomp programs from filters.h both as listings and by running them.
 * expect_listing compares a program with a table of listed instructions whose jumps name absolute
 * targets, turning each target into the relative jt/jf offsets the kernel stores. evaluate
 * interprets the five opcodes over a seccomp_data built by call(), so DecideEachCall can state the
 * verdict of the base, namespace and observe filters for one call side by side. The observe
 * program is built at run time from observed_syscalls into a caller-sized array, and the tests
 * also check its capacity limit, its row lookup and the AF_UNIX variant of the base filter.
 */
#include "tarrow/jailwarden/filters.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/seccomp.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using tarrow::jailwarden::base_filter;
using tarrow::jailwarden::base_filter_length;
using tarrow::jailwarden::namespace_filter;
using tarrow::jailwarden::namespace_filter_length;

// Classic BPF opcodes with immediate operands: LD is a 32-bit absolute load from seccomp_data, JEQ
// and JGE compare the accumulator with k, AND masks it with k, RET returns k.
constexpr uint16_t LD = 0x20, JEQ = 0x15, JGE = 0x35, AND = 0x54, RET = 0x06;
// Seccomp return values: ALLOW lets the call run, KILL (0) ends the thread, NOTIFY hands the call
// to a user-space listener.
constexpr uint32_t ALLOW = 0x7FFF0000, KILL = 0, NOTIFY = 0x7FC00000;
// Refuses the call with the given errno in the low 16 bits; errno_result(1) is EPERM and
// errno_result(38) is ENOSYS on Linux.
constexpr uint32_t errno_result(uint32_t error) { return 0x00050000 | error; }

// One instruction written the way it reads in a listing: jumps name their
// absolute targets (-1: the next instruction).
struct listed {
  uint16_t code;
  uint32_t k;
  // Absolute index reached when the jump's test holds; -1 means fall through, which is stored as
  // offset 0.
  int if_true = -1;
  int if_false = -1;
};

// Fails at once on a length mismatch, then compares each field. A jump at index 1 whose if_false
// is 21 must hold jf == 21 - 2 == 19, because offsets count from the instruction after the jump.
// Non-jump instructions must carry zero offsets.
void expect_listing(const sock_filter* program, size_t length, const std::vector<listed>& listing) {
  ASSERT_EQ(length, listing.size());
  for (size_t i = 0; i < length; ++i) {
    const listed& want = listing[i];
    const int next = static_cast<int>(i) + 1;
    // Example: target 5 from index 3 has next 4, so the stored offset must be 1.
    const int jt = want.if_true < 0 ? 0 : want.if_true - next;
    const int jf = want.if_false < 0 ? 0 : want.if_false - next;
    EXPECT_EQ(program[i].code, want.code) << "instruction " << i;
    EXPECT_EQ(program[i].k, want.k) << "instruction " << i;
    if (want.code == JEQ || want.code == JGE) {
      EXPECT_EQ(program[i].jt, jt) << "instruction " << i;
      EXPECT_EQ(program[i].jf, jf) << "instruction " << i;
    } else {
      EXPECT_EQ(program[i].jt, 0) << "instruction " << i;
      EXPECT_EQ(program[i].jf, 0) << "instruction " << i;
    }
  }
}

// Runs a program the way the kernel does for the five instruction kinds it
// uses; anything else fails the test.
uint32_t evaluate(const sock_filter* program, size_t length, const seccomp_data& data) {
  // The accumulator starts at zero, as in the kernel.
  uint32_t accumulator = 0;
  size_t pc = 0;
  while (pc < length) {
    const sock_filter& instruction = program[pc];
    switch (instruction.code) {
      case LD:
        // Loads must be whole, aligned 32-bit words inside seccomp_data; on x86-64, offset 16 is
        // the low half of args[0] and 20 its high half.
        if (instruction.k + 4 > sizeof data || instruction.k % 4 != 0) {
          ADD_FAILURE() << "load outside seccomp_data at " << pc;
          // 0xDEAD is no verdict any test expects, so a failed run never matches an expected
          // result.
          return 0xDEAD;
        }
        // Copies in host byte order, as the kernel does, so LD 24 yields the low 32 bits of
        // args[1] on x86-64.
        std::memcpy(&accumulator, reinterpret_cast<const char*>(&data) + instruction.k, 4);
        ++pc;
        break;
      case JEQ:
        // Offsets are added to the index after the jump; a jump past the end leaves the loop and
        // is reported below.
        pc += 1 + (accumulator == instruction.k ? instruction.jt : instruction.jf);
        break;
      case JGE:
        pc += 1 + (accumulator >= instruction.k ? instruction.jt : instruction.jf);
        break;
      case AND:
        accumulator &= instruction.k;
        ++pc;
        break;
      case RET:
        return instruction.k;
      default:
        ADD_FAILURE() << "unexpected opcode " << instruction.code << " at " << pc;
        return 0xDEAD;
    }
  }
  // A correct program always reaches a RET, so falling off the end is a failure.
  ADD_FAILURE() << "ran past the end of the program";
  return 0xDEAD;
}

// Builds the data for one call, on x86-64 unless arch says otherwise; zero-initialisation clears
// the instruction pointer and args[3] to args[5]. nr is stored as int, so 0xFFFFFFFF becomes -1.
seccomp_data call(uint32_t nr, uint64_t arg0 = 0, uint64_t arg1 = 0, uint64_t arg2 = 0,
                  uint32_t arch = AUDIT_ARCH_X86_64) {
  seccomp_data data = {};
  data.nr = static_cast<int>(nr);
  data.arch = arch;
  data.args[0] = arg0;
  data.args[1] = arg1;
  data.args[2] = arg2;
  return data;
}

// Base filter, 22 instructions: kill other architectures and numbers from 0x40000000 up (-1
// excepted) at 21; send io_uring, socket with domain 40 or 1 and ioctl requests 0x5412 and 0x541C
// to EPERM at 20; allow everything else at 19. The loaded high half of args[0] is masked to zero,
// so its test always falls through.
TEST(SeccompFilters, BaseFilterInstructionByInstruction) {
  expect_listing(base_filter(), base_filter_length,
                 {
                     {LD, 4},
                     {JEQ, 0xC000003E, -1, 21},
                     {LD, 0},
                     {JGE, 0x40000000, 4, 5},
                     {JEQ, 0xFFFFFFFF, 5, 21},
                     {JEQ, 425, 20},
                     {JEQ, 426, 20},
                     {JEQ, 427, 20},
                     {JEQ, 41, -1, 15},
                     {LD, 20},
                     {AND, 0},
                     {JEQ, 0, -1, 19},
                     {LD, 16},
                     {JEQ, 40, 20},
                     {JEQ, 1, 20, 19},
                     {JEQ, 16, -1, 19},
                     {LD, 24},
                     {JEQ, 0x5412, 20},
                     {JEQ, 0x541C, 20, 19},
                     {RET, ALLOW},
                     {RET, errno_result(1)},
                     {RET, KILL},
                 });
}

// Namespace filter, 42 instructions, with the same architecture prologue but its kill at 41. Ten
// calls jump straight to EPERM at 40, clone3 alone gets ENOSYS from its own RET at 16, and clone
// and unshare are judged by bits of args[0].
TEST(SeccompFilters, NamespaceFilterInstructionByInstruction) {
  std::vector<listed> listing = {
      {LD, 4},
      {JEQ, 0xC000003E, -1, 41},
      {LD, 0},
      {JGE, 0x40000000, 4, 5},
      {JEQ, 0xFFFFFFFF, 5, 41},
  };
  // Each of these numbers, pivot_root through fspick in DecideEachCall, jumps to the EPERM return
  // at 40.
  for (uint32_t nr : {155u, 165u, 166u, 308u, 428u, 429u, 430u, 431u, 432u, 433u}) listing.push_back({JEQ, nr, 40});
  // clone (56) tests 0x10000000 and then joins unshare's 0x00020000 test at 36, skipping the
  // 0x00100000 test that unshare (272) also runs; so a thread clone with 0x003D0F00, which has bit
  // 20 set, is allowed.
  const std::vector<listed> rest = {
      {JEQ, 435, 16, 17},
      {RET, errno_result(38)},
      {JEQ, 442, 40},
      {JEQ, 467, 40},
      {JEQ, 56, -1, 26},
      {LD, 20},
      {AND, 0},
      {JEQ, 0, -1, 39},
      {LD, 16},
      {AND, 0x10000000},
      {JEQ, 0x10000000, 40, 36},
      {JEQ, 272, -1, 39},
      {LD, 20},
      {AND, 0},
      {JEQ, 0, -1, 39},
      {LD, 16},
      {AND, 0x10000000},
      {JEQ, 0x10000000, 40},
      {LD, 16},
      {AND, 0x00100000},
      {JEQ, 0x00100000, 40},
      {LD, 16},
      {AND, 0x00020000},
      {JEQ, 0x00020000, 40, 39},
      {RET, ALLOW},
      {RET, errno_result(1)},
      {RET, KILL},
  };
  listing.insert(listing.end(), rest.begin(), rest.end());
  expect_listing(namespace_filter(), namespace_filter_length, listing);
}

// Observe filter, 47 instructions. Unlike the other two, it allows other architectures and x32
// numbers by jumping to ALLOW at 45, and sends the listed calls to NOTIFY at 46.
TEST(SeccompFilters, ObserveFilterIsBuiltFromTheTable) {
  sock_filter program[tarrow::jailwarden::observe_filter_capacity];
  const size_t length = tarrow::jailwarden::build_observe_filter(tarrow::jailwarden::observed_syscalls,
                                                         tarrow::jailwarden::observed_syscalls_count, program,
                                                         tarrow::jailwarden::observe_filter_capacity);
  std::vector<listed> listing = {
      {LD, 4},
      {JEQ, 0xC000003E, -1, 45},
      {LD, 0},
      {JGE, 0x40000000, 45, -1},
  };
  // Rows without a flags argument become one JEQ each, in table order, straight to NOTIFY.
  for (uint32_t nr : {437u, 263u, 258u, 259u, 266u, 265u, 264u, 316u, 268u, 452u, 260u, 280u, 85u, 87u, 84u, 82u,
                      86u, 88u, 83u, 133u, 76u, 90u, 92u, 94u, 132u, 235u, 261u, 188u, 189u, 197u, 198u, 463u,
                      466u})
    listing.push_back({JEQ, nr, 46});
  // Rows with a flags argument come last: their flags word is masked with 0x643 (O_WRONLY, O_RDWR,
  // O_CREAT, O_TRUNC, O_APPEND) and only a nonzero result notifies.
  const std::vector<listed> rest = {
      {JEQ, 257, -1, 41}, {LD, 32},  {AND, 0x643}, {JEQ, 0, 45, 46},  // openat, flags in argument 2
      {JEQ, 2, -1, 45},   {LD, 24},  {AND, 0x643}, {JEQ, 0, 45, 46},  // open, flags in argument 1
      {RET, ALLOW},       {RET, NOTIFY},
  };
  listing.insert(listing.end(), rest.begin(), rest.end());
  expect_listing(program, length, listing);
}

TEST(SeccompFilters, ObserveFilterThatWouldNotFitIsNotBuilt) {
  // 77 unconditional rows would need 4 + 77 + 2 = 83 instructions, more than the capacity, so
  // nothing is built and 0 comes back.
  std::vector<tarrow::jailwarden::observed_syscall> rows(77, tarrow::jailwarden::observed_syscall{1000, "x", 0, -1, -1, -1, -1});
  sock_filter program[tarrow::jailwarden::observe_filter_capacity];
  EXPECT_EQ(tarrow::jailwarden::build_observe_filter(rows.data(), rows.size(), program, tarrow::jailwarden::observe_filter_capacity),
            0u);
  rows.resize(74);  // 4 + 74 + 2 = 80 still fits
  EXPECT_EQ(tarrow::jailwarden::build_observe_filter(rows.data(), rows.size(), program, tarrow::jailwarden::observe_filter_capacity),
            80u);
  // The rebuilt program still decides: the row's number notifies and its neighbour is allowed.
  EXPECT_EQ(evaluate(program, 80, call(1000)), NOTIFY);
  EXPECT_EQ(evaluate(program, 80, call(1001)), ALLOW);
}

// Expected verdict of each of the three filters for one call.
struct filter_case {
  const char* name;
  seccomp_data data;
  uint32_t base;
  uint32_t namespaces;
  uint32_t observe;
};

constexpr uint32_t EPERM_RESULT = errno_result(1);

TEST(SeccompFilters, DecideEachCall) {
  const uint32_t i386 = AUDIT_ARCH_I386;
  // The high-bits cases show that only the low 32 bits of an argument count: AF_UNIX with
  // 0x100000001 is refused, clone with CLONE_NEWUSER only in the upper half is allowed. Cases with
  // KILL in the first two columns but ALLOW for observe show that filter's permissive prologue.
  const filter_case cases[] = {
      {"read", call(0), ALLOW, ALLOW, ALLOW},
      {"other architecture", call(1, 0, 0, 0, i386), KILL, KILL, ALLOW},
      {"x32 getpid", call(0x40000000 | 39), KILL, KILL, ALLOW},
      {"x32 openat for writing", call(0x40000000 | 257, 0, 0, 1), KILL, KILL, ALLOW},
      {"no system call (-1)", call(0xFFFFFFFF), ALLOW, ALLOW, ALLOW},
      {"io_uring_setup", call(425), EPERM_RESULT, ALLOW, ALLOW},
      {"io_uring_enter", call(426), EPERM_RESULT, ALLOW, ALLOW},
      {"io_uring_register", call(427), EPERM_RESULT, ALLOW, ALLOW},
      {"socket AF_UNIX", call(41, 1), EPERM_RESULT, ALLOW, ALLOW},
      {"socket AF_VSOCK", call(41, 40), EPERM_RESULT, ALLOW, ALLOW},
      {"socket AF_INET", call(41, 2), ALLOW, ALLOW, ALLOW},
      {"socket AF_INET6", call(41, 10), ALLOW, ALLOW, ALLOW},
      {"socket AF_UNIX with high bits set", call(41, 0x100000001ull), EPERM_RESULT, ALLOW, ALLOW},
      {"pivot_root", call(155), ALLOW, EPERM_RESULT, ALLOW},
      {"mount", call(165), ALLOW, EPERM_RESULT, ALLOW},
      {"umount2", call(166), ALLOW, EPERM_RESULT, ALLOW},
      {"setns", call(308), ALLOW, EPERM_RESULT, ALLOW},
      {"open_tree", call(428), ALLOW, EPERM_RESULT, ALLOW},
      {"move_mount", call(429), ALLOW, EPERM_RESULT, ALLOW},
      {"fsopen", call(430), ALLOW, EPERM_RESULT, ALLOW},
      {"fsconfig", call(431), ALLOW, EPERM_RESULT, ALLOW},
      {"fsmount", call(432), ALLOW, EPERM_RESULT, ALLOW},
      {"fspick", call(433), ALLOW, EPERM_RESULT, ALLOW},
      {"clone3", call(435), ALLOW, errno_result(38), ALLOW},
      {"mount_setattr", call(442), ALLOW, EPERM_RESULT, ALLOW},
      {"open_tree_attr", call(467), ALLOW, EPERM_RESULT, ALLOW},
      {"clone of a thread", call(56, 0x003D0F00), ALLOW, ALLOW, ALLOW},
      {"clone for fork", call(56, 0x01200011), ALLOW, ALLOW, ALLOW},
      {"clone CLONE_NEWUSER", call(56, 0x10000011), ALLOW, EPERM_RESULT, ALLOW},
      {"clone CLONE_NEWNS", call(56, 0x00020011), ALLOW, EPERM_RESULT, ALLOW},
      {"clone CLONE_NEWPID", call(56, 0x20000011), ALLOW, ALLOW, ALLOW},
      {"clone CLONE_NEWUSER in the high half only", call(56, 0x1000000000000011ull), ALLOW, ALLOW, ALLOW},
      {"unshare CLONE_NEWUSER", call(272, 0x10000000), ALLOW, EPERM_RESULT, ALLOW},
      {"unshare CLONE_NEWNS", call(272, 0x00020000), ALLOW, EPERM_RESULT, ALLOW},
      {"unshare bit 20", call(272, 0x00100000), ALLOW, EPERM_RESULT, ALLOW},
      {"unshare CLONE_NEWNET", call(272, 0x40000000), ALLOW, ALLOW, ALLOW},
      {"unshare CLONE_NEWPID|CLONE_NEWUTS", call(272, 0x24000000), ALLOW, ALLOW, ALLOW},
      {"openat read-only", call(257, 0, 0, 0), ALLOW, ALLOW, ALLOW},
      {"openat O_DIRECTORY|O_CLOEXEC", call(257, 0, 0, 0x90000), ALLOW, ALLOW, ALLOW},
      {"openat O_WRONLY", call(257, 0, 0, 0x1), ALLOW, ALLOW, NOTIFY},
      {"openat O_RDWR", call(257, 0, 0, 0x2), ALLOW, ALLOW, NOTIFY},
      {"openat O_CREAT", call(257, 0, 0, 0x40), ALLOW, ALLOW, NOTIFY},
      {"openat O_TRUNC", call(257, 0, 0, 0x200), ALLOW, ALLOW, NOTIFY},
      {"openat O_APPEND", call(257, 0, 0, 0x400), ALLOW, ALLOW, NOTIFY},
      {"openat with write flags in the wrong argument", call(257, 0, 0x41, 0), ALLOW, ALLOW, ALLOW},
      {"open read-only", call(2, 0, 0), ALLOW, ALLOW, ALLOW},
      {"open O_WRONLY|O_CREAT", call(2, 0, 0x41), ALLOW, ALLOW, NOTIFY},
      {"openat2 read-only", call(437), ALLOW, ALLOW, NOTIFY},
      {"creat", call(85), ALLOW, ALLOW, NOTIFY},
      {"rename", call(82), ALLOW, ALLOW, NOTIFY},
      {"renameat2", call(316), ALLOW, ALLOW, NOTIFY},
      {"utimes", call(235), ALLOW, ALLOW, NOTIFY},
      {"fchmod (not a path call)", call(91), ALLOW, ALLOW, ALLOW},
      {"setxattr", call(188), ALLOW, ALLOW, NOTIFY},
      {"fsetxattr (not a path call)", call(190), ALLOW, ALLOW, ALLOW},
      {"futimesat", call(261), ALLOW, ALLOW, NOTIFY},
      {"ioctl TIOCSTI", call(16, 0, 0x5412), EPERM_RESULT, ALLOW, ALLOW},
      {"ioctl TIOCSTI with high bits set", call(16, 0, 0xFFFFFFFF00005412ull), EPERM_RESULT, ALLOW, ALLOW},
      {"ioctl TIOCLINUX", call(16, 0, 0x541C), EPERM_RESULT, ALLOW, ALLOW},
      {"ioctl TIOCGWINSZ", call(16, 0, 0x5413), ALLOW, ALLOW, ALLOW},
      {"ioctl FIONREAD", call(16, 0, 0x541B), ALLOW, ALLOW, ALLOW},
      {"ioctl with TIOCSTI's number in the descriptor", call(16, 0x5412, 0), ALLOW, ALLOW, ALLOW},
  };
  // Built once from the real table; a zero length would make every observe verdict fail in
  // evaluate as running past the end.
  sock_filter observe[tarrow::jailwarden::observe_filter_capacity];
  const size_t observe_length = tarrow::jailwarden::build_observe_filter(tarrow::jailwarden::observed_syscalls,
                                                                 tarrow::jailwarden::observed_syscalls_count, observe,
                                                                 tarrow::jailwarden::observe_filter_capacity);
  for (const filter_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(evaluate(base_filter(), base_filter_length, c.data), c.base);
    EXPECT_EQ(evaluate(namespace_filter(), namespace_filter_length, c.data), c.namespaces);
    EXPECT_EQ(evaluate(observe, observe_length, c.data), c.observe);
  }
}

// The opt-in variant lets AF_UNIX through and nothing else: every other
// decision, AF_VSOCK's refusal and the kills included, stays the base filter's.
TEST(SeccompFilters, UnixSocketVariantAllowsOnlyAfUnixMore) {
  // The variant has the base filter's length and is run with base_filter_length.
  const sock_filter* variant = tarrow::jailwarden::base_filter_with_unix_sockets();
  const struct {
    const char* name;
    seccomp_data data;
    uint32_t expected;
  } cases[] = {
      {"socket AF_UNIX", call(41, 1), ALLOW},
      {"socket AF_UNIX with high bits set", call(41, 0x100000001ull), ALLOW},
      {"socket AF_VSOCK", call(41, 40), EPERM_RESULT},
      {"socket AF_INET", call(41, 2), ALLOW},
      {"io_uring_setup", call(425), EPERM_RESULT},
      {"ioctl TIOCSTI", call(16, 0, 0x5412), EPERM_RESULT},
      {"x32 getpid", call(0x40000000 | 39), KILL},
      {"other architecture", call(1, 0, 0, 0, AUDIT_ARCH_I386), KILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(evaluate(variant, base_filter_length, c.data), c.expected);
  }
  // Byte comparison of every instruction except index 14, the AF_UNIX JEQ in the base listing, so
  // the variant may differ there and nowhere else.
  for (size_t i = 0; i < base_filter_length; ++i) {
    if (i == 14) continue;  // the AF_UNIX test
    SCOPED_TRACE(i);
    EXPECT_EQ(std::memcmp(&variant[i], &base_filter()[i], sizeof(sock_filter)), 0);
  }
}

TEST(SeccompFilters, EveryObservedRowNotifiesOnWrite) {
  sock_filter observe[tarrow::jailwarden::observe_filter_capacity];
  const size_t length = tarrow::jailwarden::build_observe_filter(tarrow::jailwarden::observed_syscalls,
                                                         tarrow::jailwarden::observed_syscalls_count, observe,
                                                         tarrow::jailwarden::observe_filter_capacity);
  // Fails whenever the table gains or loses a row.
  ASSERT_EQ(tarrow::jailwarden::observed_syscalls_count, 35u);
  for (size_t i = 0; i < tarrow::jailwarden::observed_syscalls_count; ++i) {
    const auto& row = tarrow::jailwarden::observed_syscalls[i];
    SCOPED_TRACE(row.name);
    seccomp_data data = call(static_cast<uint32_t>(row.nr));
    // 0x41 is O_WRONLY|O_CREAT, enough to make the flag-checked rows notify; unconditional rows
    // notify either way.
    if (row.flags_arg >= 0) data.args[row.flags_arg] = 0x41;
    EXPECT_EQ(evaluate(observe, length, data), NOTIFY);
    // The lookup must return the table's own row, compared by address.
    EXPECT_EQ(tarrow::jailwarden::find_observed_syscall(row.nr), &row);
  }
  // Number 0 (read) is not in the table.
  EXPECT_EQ(tarrow::jailwarden::find_observed_syscall(0), nullptr);
}

}  // namespace
