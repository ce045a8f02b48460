// Starts the real jailwarden executable for the tests and collects what it
// writes. One jail_process owns one child: it reaps it (killing it first if
// it is still running) before it goes away. Not thread-safe; other threads
// may only read pid().
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace jail_test {

const char* jailwarden_path();
const char* probe_path();

struct jail_options {
  std::vector<std::string> arguments;  // after the program name
  std::vector<std::pair<std::string, std::string>> environment;  // set on top of ours (SRT_ ones removed)
  // Runs in the child between fork and exec: async-signal-safe calls only.
  std::function<void()> before_exec;
};

struct jail_result {
  bool finished = false;  // false: it did not end in time and was killed
  bool exited = false;
  int exit_code = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

class jail_process {
 public:
  explicit jail_process(const jail_options& options);
  ~jail_process();
  jail_process(const jail_process&) = delete;
  jail_process& operator=(const jail_process&) = delete;

  pid_t pid() const { return pid_; }

  // Reads standard output up to the next newline; false on end of output or
  // time-out.
  bool read_line(std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Reads both outputs to their end, calls before_reap (the child may be a
  // zombie then, never a reused pid), then reaps it.
  jail_result finish(std::chrono::seconds timeout = std::chrono::seconds(60),
                     const std::function<void()>& before_reap = {});

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_text_;
  std::string err_text_;
  bool reaped_ = false;
};

jail_result run_jail(const jail_options& options);

// A private temporary folder, removed with its contents.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// For before_exec: filters that make the kernel refuse jailwarden something
// (root may install them without no_new_privs), and a drop to nobody.
void refuse_syscall(uint32_t nr, uint16_t error);
void refuse_syscall_without_flag(uint32_t nr, uint16_t error, uint32_t flag);  // refused unless argument 0 has flag
// Refused when the low half of the argument equals value.
void refuse_syscall_with_argument(uint32_t nr, uint16_t error, int argument, uint32_t value);
void withhold_sys_admin();  // root, but without CAP_SYS_ADMIN after exec
void become_nobody();

// Waits until the child has finished its exec into jailwarden, or until it
// has forked init; false when it ended first.
bool wait_for_stage(pid_t pid, bool until_init);

// Who starts jailwarden in a test that must hold for every caller.
enum class caller_kind { root, unprivileged };

struct caller {
  std::string name;
  // For jail_options::before_exec: the drop to nobody when the tests run as
  // root; nothing when they already run unprivileged (or as root).
  std::function<void()> before_exec;
  bool is_nobody = false;   // the run is nobody's, so its files must be open to nobody
  std::string unavailable;  // why this machine cannot run as this caller; empty when it can
};
caller caller_for(caller_kind kind);

// Name of one level of the deep folders the probe walks down ("deep" mode).
std::string deep_folder_name(int level);

// Kernel features the runs need. Each returns why this machine lacks the
// feature, or an empty text when it has it; the checks run in a child, once.
// jailwarden's PID and mount namespaces, made directly or inside a new user
// namespace.
std::string namespaces_unavailable();
// A seccomp listener as the worker installs it: the TSYNC_ESRCH flag is known
// and a filter can be installed with NEW_LISTENER.
std::string observation_unavailable();
// A user namespace for root without CAP_SYS_ADMIN (withhold_sys_admin).
std::string user_namespace_without_sys_admin_unavailable();

// The probe's path followed by words, as a command line for jailwarden.
std::vector<std::string> probe(std::initializer_list<std::string> words);

bool file_exists(const std::string& path);
// Removes path and everything below it, however deep (by descriptors, not
// by full path names).
void remove_tree(const std::string& path);
std::vector<std::string> split_lines(const std::string& text);

}  // namespace jail_test
