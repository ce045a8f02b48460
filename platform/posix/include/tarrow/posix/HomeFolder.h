// The user's home folder: the HOME variable when it is set and not empty,
// otherwise the password database's entry for the real user, otherwise "/".
// Callers that take their environment as a value pass its HOME, so that tests
// choose the home without touching the process. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarrow::posix {

std::string homeFolder(std::optional<std::string_view> homeVariable);
// The same with this process's HOME.
std::string homeFolder();

}  // namespace tarrow::posix
