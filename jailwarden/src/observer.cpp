// Both ends of observation: the worker installs the observe filter and hands
// its listener over; the supervisor answers every notification with
// "continue" and reports the paths of the call on the observe socket.

#include "tarrow/jailwarden/jail.h"

#include "tarrow/jailwarden/filters.h"
#include "tarrow/jailwarden/messages.h"
#include "tarrow/jailwarden/observe_record.h"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

namespace tarrow::jailwarden {

namespace {

constexpr size_t read_buffer_size = 4096;
constexpr size_t path_buffer_size = 8192;
constexpr size_t page_size = 4096;

void write_all_stderr(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t written = write(STDERR_FILENO, text, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += written;
    length -= static_cast<size_t>(written);
  }
}

// The hand-over message, both ways: one data byte and room for one
// descriptor (a 24-byte control buffer).
struct handover_message {
  explicit handover_message(char first) : byte(first) {
    data.iov_base = &byte;
    data.iov_len = 1;
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
  }
  handover_message(const handover_message&) = delete;
  handover_message& operator=(const handover_message&) = delete;

  char byte;
  iovec data = {};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header = {};
};

void send_without_listener(int worker_end) {
  const char none = 'E';
  while (send(worker_end, &none, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
  close(worker_end);
}

}  // namespace

void hand_over_listener(int worker_end) {
  // A kernel that knows SECCOMP_FILTER_FLAG_TSYNC_ESRCH accepts the flag and
  // only then fails to read the missing program.
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC_ESRCH, nullptr) == 0 ||
      errno != EFAULT) {
    send_without_listener(worker_end);
    return;
  }

  sock_filter program[observe_filter_capacity];
  const size_t length = build_observe_filter(observed_syscalls, observed_syscalls_count, program,
                                             observe_filter_capacity);
  if (length == 0) {
    send_without_listener(worker_end);
    return;
  }
  sock_fprog filter = {static_cast<unsigned short>(length), program};
  const int listener =
      static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
  if (listener < 0) {
    send_without_listener(worker_end);
    return;
  }

  handover_message handover('F');
  msghdr& message = handover.header;
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(rights), &listener, sizeof listener);

  // Every observed call of the command now waits for an answer: the listener
  // must arrive, so an interrupted send is repeated and a gone supervisor is
  // an error, not a SIGPIPE.
  ssize_t sent;
  do {
    sent = sendmsg(worker_end, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    write_all_stderr(messages::handover_failed, sizeof messages::handover_failed - 1);
    _exit(125);
  }
  close(worker_end);
  close(listener);
}

namespace {

int receive_listener(int supervisor_end) {
  handover_message handover(0);
  msghdr& message = handover.header;

  // A forwarded signal must not cost the listener: dropping it would leave
  // the command under a filter that nobody answers.
  ssize_t received;
  do {
    received = recvmsg(supervisor_end, &message, 0);
  } while (received < 0 && errno == EINTR);

  int listener = -1;
  if (received > 0) {
    for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr; entry = CMSG_NXTHDR(&message, entry)) {
      if (entry->cmsg_level == SOL_SOCKET && entry->cmsg_type == SCM_RIGHTS &&
          entry->cmsg_len >= CMSG_LEN(sizeof(int))) {
        std::memcpy(&listener, CMSG_DATA(entry), sizeof listener);
        break;
      }
    }
  }
  close(supervisor_end);
  return listener;
}

// Connects to the caller's observe socket; -1 (after the failure line) when
// that is not possible.
int connect_observe_socket(const char* path, const char* encoded_command) {
  int error = 0;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
  } else {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(path);
    if (length > sizeof address.sun_path - 1) {
      error = ENAMETOOLONG;
    } else {
      std::memcpy(address.sun_path, path, length + 1);
      int result;
      do {
        result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      } while (result < 0 && errno == EINTR);
      if (result < 0) error = errno;
    }
    if (error != 0) {
      close(fd);
      fd = -1;
    }
  }

  if (fd < 0) {
    char line[connect_failure_buffer_size];
    const size_t length = format_connect_failure(line, path, std::strerror(error));
    write_all_stderr(line, length);
    return -1;
  }

  signal(SIGPIPE, SIG_IGN);
  if (encoded_command[0] != '\0') {
    char line[first_line_buffer_size];
    const size_t length = format_first_line(line, encoded_command);
    if (length > 0) send(fd, line, length, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  return fd;
}

void observe_send(int observe_fd, const observed_syscall& row, int nr, int pid, const char* path, size_t length,
                  const char* encoded_command) {
  if (observe_fd < 0) return;
  char line[record_buffer_size];
  const size_t line_length = format_record(line, nr, row.name, pid, path, length, encoded_command);
  if (line_length == 0) return;
  send(observe_fd, line, line_length, MSG_DONTWAIT | MSG_NOSIGNAL);
}

struct path_buffers {
  char* read;
  char* path[2];
};

// The name under which directory child (with status child_status) appears in
// parent, copied into name; its length, or 0 when it cannot be found.
size_t name_in_parent(int parent, const struct stat& parent_status, const struct stat& child_status, char* name,
                      size_t room) {
  alignas(8) char entries[4096];
  // A mount point's entry in its parent carries the covered inode, not the
  // mounted root's: there, every candidate is looked at.
  const bool mount_point = parent_status.st_dev != child_status.st_dev;
  for (;;) {
    const long got = syscall(SYS_getdents64, parent, entries, sizeof entries);
    if (got <= 0) return 0;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const char* entry_name = entry->d_name;
      if (std::strcmp(entry_name, ".") == 0 || std::strcmp(entry_name, "..") == 0) continue;
      bool same = false;
      if (!mount_point) {
        same = entry->d_ino == child_status.st_ino;
      } else if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) {
        struct stat status;
        same = fstatat(parent, entry_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
               status.st_dev == child_status.st_dev && status.st_ino == child_status.st_ino;
      }
      if (!same) continue;
      const size_t length = std::strlen(entry_name);
      if (length >= room) return 0;
      std::memcpy(name, entry_name, length + 1);
      return length;
    }
  }
}

// Writes into path the directory that link (relative to the /proc handle)
// names when the kernel cannot spell it out (ENAMETOOLONG): the directory
// is walked up by ".." and each level's name found in its parent, until an
// ancestor is short enough to be named or the root is reached. When the
// whole path does not fit beside a name of name_length bytes, or a level
// cannot be read, the path is the incompleteness marker and the part below
// that point. Returns its length; it never ends in "/".
size_t resolve_deep_directory(int proc_fd, const char* link, size_t name_length, char* path) {
  // The resolved levels collect at the end of tail, deepest last.
  char tail[path_buffer_size];
  const size_t room = path_buffer_size - 2 - name_length - (sizeof incomplete_path_marker - 1);
  size_t start = sizeof tail;
  bool complete = false;

  int current = openat(proc_fd, link, O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; current >= 0 && level < static_cast<int>(path_buffer_size); ++level) {
    char own_link[64];
    std::snprintf(own_link, sizeof own_link, "self/fd/%d", current);
    char named[path_buffer_size];
    const ssize_t named_length = readlinkat(proc_fd, own_link, named, sizeof named);
    if (named_length > 0 && named[0] == '/' && static_cast<size_t>(named_length) < sizeof named) {
      // "/" itself adds nothing in front of the levels below it.
      const size_t prefix = named_length == 1 ? 0 : static_cast<size_t>(named_length);
      const size_t left = room - (sizeof tail - start);
      size_t from = 0;
      if (prefix > left) {
        // Only the ancestor's end fits: keep its last whole components.
        from = prefix - left;
        while (from < prefix && named[from] != '/') ++from;
      } else {
        complete = true;
      }
      start -= prefix - from;
      std::memcpy(tail + start, named + from, prefix - from);
      break;
    }
    if (named_length >= 0 || errno != ENAMETOOLONG) break;

    struct stat status;
    struct stat parent_status;
    const int parent = openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) break;
    char name[NAME_MAX + 2];
    size_t length = 0;
    if (fstat(current, &status) == 0 && fstat(parent, &parent_status) == 0)
      length = name_in_parent(parent, parent_status, status, name, sizeof name);
    if (length == 0 || sizeof tail - start + 1 + length > room) {
      close(parent);
      break;
    }
    start -= length;
    std::memcpy(tail + start, name, length);
    --start;
    tail[start] = '/';
    close(current);
    current = parent;
  }
  if (current >= 0) close(current);

  size_t used = 0;
  if (!complete) {
    used = sizeof incomplete_path_marker - 1;
    std::memcpy(path, incomplete_path_marker, used);
  }
  std::memcpy(path + used, tail + start, sizeof tail - start);
  return used + sizeof tail - start;
}

// Reads the path of one slot of a stopped call into buffers.path[slot];
// returns its length, 0 when there is none to report.
size_t read_path(const seccomp_notif& notification, const observed_syscall& row, int slot, int proc_fd,
                 const path_buffers& buffers) {
  const int path_arg = slot == 0 ? row.path_arg : row.path2_arg;
  const int dirfd_arg = slot == 0 ? row.dirfd_arg : row.dirfd2_arg;
  if (path_arg < 0) return 0;
  const uint64_t address = notification.data.args[path_arg];
  if (address == 0) return 0;

  const pid_t pid = static_cast<pid_t>(notification.pid);
  iovec local = {buffers.read, read_buffer_size};
  iovec remote = {reinterpret_cast<void*>(address), read_buffer_size};
  ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
  if (got < 0 && errno == EFAULT) {
    // The name may end near the last mapped page: read only up to its end.
    const size_t to_page_end = page_size - address % page_size;
    local.iov_len = to_page_end;
    remote.iov_len = to_page_end;
    got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
  }
  if (got <= 0) return 0;

  const size_t name_length = strnlen(buffers.read, static_cast<size_t>(got));
  if (name_length == 0) return 0;
  char* path = buffers.path[slot];
  if (buffers.read[0] == '/') {
    std::memcpy(path, buffers.read, name_length);
    path[name_length] = '\0';
    return name_length;
  }

  if (proc_fd < 0) return 0;
  char link[64];
  const int dirfd = dirfd_arg < 0 ? AT_FDCWD : static_cast<int>(static_cast<uint32_t>(notification.data.args[dirfd_arg]));
  if (dirfd == AT_FDCWD) {
    std::snprintf(link, sizeof link, "%d/cwd", pid);
  } else if (dirfd < 0) {
    return 0;
  } else {
    std::snprintf(link, sizeof link, "%d/fd/%d", pid, dirfd);
  }
  const ssize_t link_length = readlinkat(proc_fd, link, path, path_buffer_size - 1);
  if (link_length < 0 && errno == ENAMETOOLONG) {
    // Deeper than the kernel names: report the end that can be found, so
    // that working far down does not hide a write.
    const size_t length = resolve_deep_directory(proc_fd, link, name_length, path);
    path[length] = '/';
    std::memcpy(path + length + 1, buffers.read, name_length);
    path[length + 1 + name_length] = '\0';
    return length + 1 + name_length;
  }
  if (link_length <= 0 || path[0] != '/') return 0;
  const size_t base_length = static_cast<size_t>(link_length);
  if (base_length + name_length + 2 > path_buffer_size) return 0;
  path[base_length] = '/';
  std::memcpy(path + base_length + 1, buffers.read, name_length);
  path[base_length + 1 + name_length] = '\0';
  return base_length + 1 + name_length;
}

// Answer buffers for when the heap has none to give: answering must not
// depend on memory, or the command's observed calls would hang or fail.
constexpr size_t spare_answer_size = 1024;
alignas(16) unsigned char spare_notification[spare_answer_size];
alignas(16) unsigned char spare_response[spare_answer_size];

void* answer_buffer(size_t size, unsigned char* spare) {
  void* buffer = std::calloc(1, size);
  if (buffer == nullptr && size <= spare_answer_size) buffer = spare;
  return buffer;
}

void release_answer_buffer(void* buffer, unsigned char* spare) {
  if (buffer != spare) std::free(buffer);
}

}  // namespace

void observe_command(int supervisor_end, pid_t init_pid, int proc_fd, const char* observe_path,
                     const char* encoded_command) {
  const int listener = receive_listener(supervisor_end);
  if (listener < 0) return;

  int observe_fd = connect_observe_socket(observe_path, encoded_command);

  seccomp_notif_sizes sizes = {};
  if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) {
    sizes.seccomp_notif = 80;
    sizes.seccomp_notif_resp = 24;
  }
  // Never smaller than the structures this program reads and writes.
  const size_t notification_size = sizes.seccomp_notif > sizeof(seccomp_notif) ? sizes.seccomp_notif
                                                                                : sizeof(seccomp_notif);
  const size_t response_size = sizes.seccomp_notif_resp > sizeof(seccomp_notif_resp) ? sizes.seccomp_notif_resp
                                                                                      : sizeof(seccomp_notif_resp);
  auto* notification = static_cast<seccomp_notif*>(answer_buffer(notification_size, spare_notification));
  auto* response = static_cast<seccomp_notif_resp*>(answer_buffer(response_size, spare_response));

  // Without these only the reporting stops; the answers go on.
  path_buffers buffers = {};
  buffers.read = static_cast<char*>(std::calloc(1, read_buffer_size));
  buffers.path[0] = static_cast<char*>(std::calloc(1, path_buffer_size));
  buffers.path[1] = static_cast<char*>(std::calloc(1, path_buffer_size));
  if ((buffers.read == nullptr || buffers.path[0] == nullptr || buffers.path[1] == nullptr) && observe_fd >= 0) {
    close(observe_fd);
    observe_fd = -1;
  }

  const int init_pidfd = static_cast<int>(syscall(SYS_pidfd_open, init_pid, 0));
  pollfd watched[2] = {{listener, POLLIN, 0}, {init_pidfd, POLLIN, 0}};
  const nfds_t watched_count = init_pidfd >= 0 ? 2 : 1;
  const int timeout = init_pidfd >= 0 ? -1 : 200;

  while (notification != nullptr && response != nullptr) {
    const int ready = poll(watched, watched_count, timeout);
    if (ready < 0) {
      if (errno == EINTR || errno == ENOMEM) continue;
      break;
    }

    if (watched[0].revents & POLLIN) {
      std::memset(notification, 0, notification_size);
      if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, notification) == 0) {
        const observed_syscall* row = find_observed_syscall(notification->data.nr);
        size_t lengths[2] = {0, 0};
        // The id check makes sure the caller still waits, so its memory is
        // the memory of the call.
        if (row != nullptr && observe_fd >= 0 &&
            ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &notification->id) == 0) {
          lengths[0] = read_path(*notification, *row, 0, proc_fd, buffers);
          lengths[1] = read_path(*notification, *row, 1, proc_fd, buffers);
        }

        std::memset(response, 0, response_size);
        response->id = notification->id;
        response->val = 0;
        response->error = 0;
        response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        while (ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, response) != 0 && errno == EINTR) {
        }

        if (row != nullptr) {
          for (int slot = 0; slot < 2; ++slot) {
            if (lengths[slot] != 0)
              observe_send(observe_fd, *row, notification->data.nr, static_cast<int>(notification->pid),
                           buffers.path[slot], lengths[slot], encoded_command);
          }
        }
      } else if (errno != ENOENT && errno != EINTR) {
        break;
      }
    }

    if (watched[0].revents & (POLLERR | POLLHUP)) break;

    if (init_pidfd < 0) {
      siginfo_t info = {};
      if (waitid(P_PID, static_cast<id_t>(init_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == init_pid)
        break;
    } else if (watched[1].revents != 0) {
      break;
    }
  }

  if (init_pidfd >= 0) close(init_pidfd);
  release_answer_buffer(notification, spare_notification);
  release_answer_buffer(response, spare_response);
  std::free(buffers.read);
  std::free(buffers.path[0]);
  std::free(buffers.path[1]);
  if (observe_fd >= 0) close(observe_fd);
  close(listener);
}

}  // namespace tarrow::jailwarden
