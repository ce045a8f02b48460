/*
 * Finds the processes that hold a listening IPv4 TCP socket on a given address and port, using
 * Linux's /proc. listeningInodes first collects the socket inodes of the /proc/net/tcp rows that
 * are in the listening state and match the port and either the address or the wildcard.
 * findListeningPIDs then walks each numeric /proc folder, and ownsOneOf looks through that
 * process's descriptor links for a "socket:[inode]" naming one of them. Matches go into the
 * caller's array, up to its capacity.
 */
#include "tarrow/posix/ListeningSockets.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace tarrow::posix {

namespace {

// Compared as text against the fourth field of each row.
constexpr const char* kListenState = "0A";

// Socket inodes of IPv4 TCP listeners on `address` (network byte order) or the
// wildcard address, port `port`; false when the table cannot be read.
bool listeningInodes(in_addr_t address, std::uint16_t port, std::set<unsigned long>& inodes) {
  std::ifstream table("/proc/net/tcp");
  if (!table) return false;
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    // Rows that do not parse into all ten leading fields are skipped rather than failing the whole
    // read.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    if (state != kListenState) continue;
    auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    // The kernel prints the address as the hexadecimal of its in-memory 32-bit word.
    auto localAddress = static_cast<in_addr_t>(std::strtoul(local.substr(0, colon).c_str(), nullptr, 16));
    auto localPort = static_cast<std::uint16_t>(std::strtoul(local.substr(colon + 1).c_str(), nullptr, 16));
    if (localPort != port) continue;
    // Both sides are in network byte order: s_addr comes from inet_pton that way, and htonl puts
    // the wildcard in the same form.
    if (localAddress != address && localAddress != htonl(INADDR_ANY)) continue;
    if (inode != 0) inodes.insert(inode);
  }
  return true;
}

bool ownsOneOf(const std::string& pidText, const std::set<unsigned long>& inodes) {
  std::string fdFolder = "/proc/" + pidText + "/fd";
  DIR* dir = ::opendir(fdFolder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (auto* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[64];
    std::string link = fdFolder + "/" + entry->d_name;
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // Links that cannot be read, for example those of a process that has ended meanwhile, are
    // skipped, and so are links that are not sockets.
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long inode = 0;
    if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode) != 0) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

int findListeningPIDs(const char* address, std::uint16_t port, pid_t* pids, int capacity) {
  // -1 reports bad arguments or an unreadable table or /proc; 0 means no listener matched.
  if (capacity <= 0 || pids == nullptr || address == nullptr) return -1;
  in_addr parsed {};
  if (::inet_pton(AF_INET, address, &parsed) != 1) return -1;
  std::set<unsigned long> inodes;
  if (!listeningInodes(parsed.s_addr, port, inodes)) return -1;
  if (inodes.empty()) return 0;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  int count = 0;
  while (auto* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Only all-digit names are process folders; "self" and the other entries fail the end check.
    if (pid <= 0 || *end != '\0') continue;
    if (!ownsOneOf(entry->d_name, inodes)) continue;
    bool seen = false;
    for (int i = 0; i < count; ++i) seen = seen || pids[i] == static_cast<pid_t>(pid);
    // Processes found after the array is full are dropped, so the count never exceeds capacity.
    if (!seen && count < capacity) pids[count++] = static_cast<pid_t>(pid);
  }
  ::closedir(proc);
  return count;
}

}  // namespace tarrow::posix
