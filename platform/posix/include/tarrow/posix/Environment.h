// This process's environment as a map from name to value, for callers that pass
// environments around as values (so that tests can choose them). Entries without
// "=" are left out; of a name set twice, the first counts, as getenv would answer.
// Reads `environ`: not safe against a concurrent setenv.
#pragma once

#include <map>
#include <string>

namespace tarrow::posix {

std::map<std::string, std::string> processEnvironment();

}  // namespace tarrow::posix
