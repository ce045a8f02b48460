/*
 * Copies the process environment into a map from name to value, split at each entry's first '='.
 */
#include "tarrow/posix/Environment.h"

extern char** environ;

namespace tarrow::posix {

std::map<std::string, std::string> processEnvironment() {
  std::map<std::string, std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text = *entry;
    auto equals = text.find('=');
    if (equals == std::string::npos) continue;
    // emplace keeps the first value when a name repeats; entries without '=' were skipped above.
    environment.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return environment;
}

}  // namespace tarrow::posix
