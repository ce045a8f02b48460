/*
 * Finds the user's home folder: a non-empty HOME value wins, then the password database entry for
 * the real user id, and "/" when that lookup fails or gives an empty directory.
 */
#include "tarrow/posix/HomeFolder.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace tarrow::posix {

std::string homeFolder(std::optional<std::string_view> homeVariable) {
  if (homeVariable && !homeVariable->empty()) return std::string(*homeVariable);
  // getpwuid_r: the gateways call this from worker threads too.
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it knows no bound, and then 16384 bytes are used; a buffer still too
  // small makes the lookup fail, which yields "/".
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0')
    return found->pw_dir;
  return "/";
}

// An unset HOME and an empty one both fall through to the lookup.
std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return homeFolder(home != nullptr ? std::optional<std::string_view>(home) : std::nullopt);
}

}  // namespace tarrow::posix
