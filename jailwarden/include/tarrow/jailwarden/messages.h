// Every text jailwarden writes, in one place so that they can be read together.
//
// Set-up failures are printed in the perror form ("<message>: <strerror>\n"),
// so the messages below carry neither the colon nor the newline. Constants
// only; safe from any thread and from signal handlers.
#pragma once

namespace tarrow::jailwarden::messages {

inline constexpr const char usage[] = "Usage: %s <command> [args...]\n";

// Starting process.
inline constexpr const char unshare_pid_ns[] = "jailwarden: unshare(CLONE_NEWPID|CLONE_NEWNS)";
inline constexpr const char unshare_user[] = "jailwarden: unshare(CLONE_NEWUSER)";
inline constexpr const char write_setgroups[] =
    "jailwarden: write /proc/self/setgroups (nested userns is capability-restricted; caller must provide "
    "CAP_SYS_ADMIN)";
inline constexpr const char write_uid_map[] = "jailwarden: write /proc/self/uid_map";
inline constexpr const char write_gid_map[] = "jailwarden: write /proc/self/gid_map";
inline constexpr const char unshare_after_userns[] = "jailwarden: unshare(CLONE_NEWPID|CLONE_NEWNS) after userns";
inline constexpr const char set_dumpable[] = "jailwarden: prctl(PR_SET_DUMPABLE)";
inline constexpr const char fork_init[] = "jailwarden: fork";
inline constexpr const char block_signals[] = "jailwarden: sigprocmask";
// SRT_ALLOW_UNIX_SOCKETS on a kernel that cannot scope abstract sockets;
// %s is one of the three reasons below. Printed as is, then status 1.
inline constexpr const char unix_sockets_need_scope[] =
    "jailwarden: SRT_ALLOW_UNIX_SOCKETS needs Landlock's abstract Unix socket scope (Landlock ABI 6, Linux 6.12 "
    "or later), but %s; not starting, Unix sockets are never allowed without it\n";
inline constexpr const char landlock_abi_too_old[] = "this kernel's Landlock is ABI %ld";
inline constexpr const char landlock_disabled[] = "Landlock is disabled on this kernel (not in the lsm= boot list)";
inline constexpr const char landlock_absent[] = "this kernel has no Landlock";

// Supervisor.
inline constexpr const char supervisor_no_new_privs[] = "jailwarden: prctl(PR_SET_NO_NEW_PRIVS, stub)";
inline constexpr const char supervisor_seccomp[] = "jailwarden: prctl(PR_SET_SECCOMP, stub)";
inline constexpr const char wait_init[] = "jailwarden: waitpid";

// Init.
inline constexpr const char parent_death_signal[] = "jailwarden: prctl(PR_SET_PDEATHSIG)";
inline constexpr const char mount_private[] = "jailwarden: mount(MS_PRIVATE)";
inline constexpr const char mount_proc[] = "jailwarden: mount(/proc)";
inline constexpr const char userns_limit_warning[] =
    "jailwarden: could not set user.max_user_namespaces (%s); the seccomp filter alone keeps the command from "
    "making namespaces\n";
inline constexpr const char clear_ambient[] = "jailwarden: prctl(PR_CAP_AMBIENT_CLEAR_ALL)";
inline constexpr const char fork_worker[] = "jailwarden: fork(worker)";

// Worker.
inline constexpr const char worker_no_new_privs[] = "jailwarden: prctl(PR_SET_NO_NEW_PRIVS)";
inline constexpr const char new_session[] = "jailwarden: setsid";
inline constexpr const char drop_bounding_capability[] = "jailwarden: prctl(PR_CAPBSET_DROP)";
inline constexpr const char drop_capabilities[] = "jailwarden: capset";
inline constexpr const char worker_unix_scope[] = "jailwarden: landlock_restrict_self(abstract Unix socket scope)";
inline constexpr const char worker_namespace_filter[] = "jailwarden: prctl(PR_SET_SECCOMP, namespaces)";
inline constexpr const char worker_base_filter[] = "jailwarden: prctl(PR_SET_SECCOMP)";
inline constexpr const char exec_command[] = "jailwarden: execvp";
inline constexpr const char handover_failed[] = "jailwarden: observe sendmsg failed\n";

// Observe channel.
// The path's precision lets a path too long for the line be cut.
inline constexpr const char observe_connect_failure[] = "{\"observe_init_error\":\"connect %.*s: %s\"}\n";
inline constexpr const char observe_first_line[] = "{\"encodedCommand\":\"%.700s\"}\n";
inline constexpr const char observe_record_with_command[] =
    "{\"nr\":%d,\"syscall\":\"%s\",\"pid\":%d,\"path\":\"%s\",\"encodedCommand\":\"%s\"}\n";
inline constexpr const char observe_record[] = "{\"nr\":%d,\"syscall\":\"%s\",\"pid\":%d,\"path\":\"%s\"}\n";

}  // namespace tarrow::jailwarden::messages
