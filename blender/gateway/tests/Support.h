// Small helpers shared by the gateway's tests.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "tarrow/testing/WaitUntil.h"

namespace meshwarden_test {

using tarrow::testing::waitUntil;

// A fresh home folder, removed again at the end of the test.
class TempHome {
 public:
  // mkdtemp needs a pattern ending in six X characters, which it replaces in place with a unique
  // name; the suffix lets tests tell their folders apart.
  explicit TempHome(const std::string& suffix = "") {
    std::string pattern = (std::filesystem::temp_directory_path() / ("mw-home" + suffix + "-XXXXXX")).string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempHome() {
    // Removal errors are ignored so that the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Binary mode returns line endings and multibyte text unchanged; a missing file yields an empty
// string.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline std::size_t countOccurrences(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  // The search resumes one byte after each hit, so overlapping matches count: "aa" occurs twice in
  // "aaa".
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
  return count;
}

}  // namespace meshwarden_test
