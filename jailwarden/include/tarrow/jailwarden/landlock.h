// jailwarden's use of Landlock: scoping a process away from abstract Unix
// sockets made outside it, which lets the command have Unix sockets without
// reaching the host's abstract ones.
#pragma once

namespace tarrow::jailwarden {

// Whether this kernel's Landlock can keep a process from connecting to
// abstract Unix sockets made outside its domain (ABI 6 and later). abi is
// the kernel's Landlock ABI when it has one, else 0. Any process.
struct landlock_support {
  enum kind { ready, too_old, disabled, absent };
  kind state;
  long abi;
};
landlock_support abstract_unix_scope_support();

// Worker: puts the calling process (and all it starts) in a Landlock domain
// that may not connect to abstract Unix sockets made outside it. Needs
// no_new_privs. Returns 0, or -1 with errno.
int scope_abstract_unix_sockets();

}  // namespace tarrow::jailwarden
