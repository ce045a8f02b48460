// The machine as riskwarden lets the rule library see it for one request: six
// environment variables, path tests relative to the request's folder, and one
// fixed, hardened git query. No home folder, no file reads, no policy search.
#pragma once

#include <filesystem>

#include "tarrow/tolvane/env.h"

namespace tarrow::riskwarden {

inline constexpr std::uint64_t kGitQueryCapMs = 250;

class RequestEnvironment : public tarrow::tolvane::Environment {
 public:
  explicit RequestEnvironment(std::filesystem::path canonical_cwd) : cwd_(std::move(canonical_cwd)) {}

  std::optional<std::string> var(const std::string& name) const override;
  std::filesystem::path current_dir() const override { return cwd_; }
  bool path_exists(const std::filesystem::path& path) const override;
  std::optional<std::filesystem::path> home_dir() const override { return std::nullopt; }
  std::optional<std::string> run_command(const std::string& program, const std::vector<std::string>& args,
                                         std::uint64_t timeout_ms) const override;
  std::string read_file(const std::filesystem::path& path) const override;
  std::optional<std::filesystem::path> find_file_upward(const std::filesystem::path&,
                                                        const std::string&) const override {
    return std::nullopt;
  }

  // The git program the branch query runs; tests point it elsewhere.
  void set_git_program(std::string program) { git_program_ = std::move(program); }
  // The longest the branch query may take whatever the rule asks; tests on a
  // loaded machine raise it so that a slow fork is not read as a missing branch.
  void set_git_query_cap_ms(std::uint64_t cap) { git_query_cap_ms_ = cap; }

 private:
  std::filesystem::path cwd_;
  std::string git_program_ = "/usr/bin/git";
  std::uint64_t git_query_cap_ms_ = kGitQueryCapMs;
};

}  // namespace tarrow::riskwarden
