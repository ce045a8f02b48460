#include "tarrow/jailwarden/landlock.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tarrow::jailwarden {

namespace {

// The system's headers predate the ruleset's "scoped" field, so the layout
// and numbers the kernel reads are spelled out here.
struct landlock_ruleset_attributes {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;
  uint64_t scoped;
};

constexpr long sys_landlock_create_ruleset = 444;
constexpr long sys_landlock_restrict_self = 446;
constexpr uint32_t create_ruleset_version = 1U << 0;
constexpr uint64_t scope_abstract_unix_socket = 1U << 0;
constexpr long first_abi_with_abstract_unix_scope = 6;

}  // namespace

landlock_support abstract_unix_scope_support() {
  const long abi = syscall(sys_landlock_create_ruleset, nullptr, 0, create_ruleset_version);
  if (abi < 0) {
    // ENOSYS: built without Landlock; EOPNOTSUPP: built in but not enabled.
    return {errno == EOPNOTSUPP ? landlock_support::disabled : landlock_support::absent, 0};
  }
  if (abi < first_abi_with_abstract_unix_scope) return {landlock_support::too_old, abi};
  return {landlock_support::ready, abi};
}

int scope_abstract_unix_sockets() {
  const landlock_ruleset_attributes attributes = {0, 0, scope_abstract_unix_socket};
  const long ruleset = syscall(sys_landlock_create_ruleset, &attributes, sizeof attributes, 0);
  if (ruleset < 0) return -1;
  const long restricted = syscall(sys_landlock_restrict_self, ruleset, 0);
  const int saved_errno = errno;
  close(static_cast<int>(ruleset));
  errno = saved_errno;
  return restricted == 0 ? 0 : -1;
}

}  // namespace tarrow::jailwarden
