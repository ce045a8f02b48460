// The steps of a jailwarden run, shared between its source files.
//
// jailwarden becomes three single-threaded processes: the supervisor (the
// process its caller started), init (process 1 of the new PID namespace) and
// the worker (which becomes the command). Each function below runs in exactly
// one of them, as named.
//
// Settings come from the environment, read once at start; the worker takes
// all but SRT_DEBUG out before the command runs:
//   SRT_ALLOW_NESTED_USERNS=1  no namespace filter, the command may nest.
//   SRT_OBSERVE_SOCK=<path>    report file-modifying calls on that socket.
//   SRT_ENCODED_CMD=<text>     carried in those reports.
//   SRT_ALLOW_UNIX_SOCKETS=1   let AF_UNIX sockets through the base filter,
//                              only inside a Landlock domain that cannot
//                              reach abstract sockets made outside it; a
//                              kernel without that scope (Landlock ABI 6)
//                              makes jailwarden refuse to start. Filesystem
//                              sockets stay reachable: the caller decides
//                              which ones the command can see.
//   SRT_DEBUG=<non-empty>      the user-namespace limit warning.
// Only exactly "1" turns the two switches on.
#pragma once

#include <sys/types.h>

namespace tarrow::jailwarden {

// The whole program: returns the status the caller sees, or ends the process.
int run_jail(int argc, char** argv);

// Prints message, ": " and the text of errno on standard error and ends the
// process with status 1.
[[noreturn]] void die(const char* message);

// Worker: installs the observe filter and sends its listener over
// worker_end, or sends "E" when there can be no observation. Closes
// worker_end; ends the worker with status 125 when the listener cannot be
// sent.
void hand_over_listener(int worker_end);

// Supervisor: receives the listener over supervisor_end (and closes it), then
// answers every notification until init has ended, reporting the paths on
// the observe socket. Returns at once when there is no listener.
void observe_command(int supervisor_end, pid_t init_pid, int proc_fd, const char* observe_path,
                     const char* encoded_command);

}  // namespace tarrow::jailwarden
