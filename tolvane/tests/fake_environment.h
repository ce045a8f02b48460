// A scriptable Environment for tests: variables, existing paths, program
// answers and files are set by the test; every program call is recorded.
#pragma once

#include "tarrow/tolvane/env.h"
#include "tarrow/tolvane/error.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarrow::tolvane::testing {

// Every Environment call is answered from the public fields below, so no real variable, file or
// program is touched.
class FakeEnvironment : public Environment {
 public:
  std::map<std::string, std::string> vars;
  // Relative targets are resolved against this folder, so "." means "/work/app".
  std::filesystem::path cwd = "/work/app";
  bool cwd_fails = false;
  bool everything_exists = false;
  std::set<std::string> existing;
  // nullopt means there is no home folder.
  std::optional<std::filesystem::path> home;
  // "program arg arg ..." -> output
  std::map<std::string, std::string> answers;
  // Keyed by path.string(); an absent path throws Error::io.
  std::map<std::string, std::string> files;
  // Returned for any start folder and file name.
  std::optional<std::filesystem::path> policy_folder;
  // mutable so the const overrides can record calls. calls holds the joined "program arg ..."
  // keys; call_args keeps the program and each argument separate.
  mutable std::vector<std::string> calls;
  mutable std::vector<std::vector<std::string>> call_args;

  std::optional<std::string> var(const std::string& name) const override {
    const auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  }
  std::filesystem::path current_dir() const override {
    if (cwd_fails) throw Error::io("no current folder");
    return cwd;
  }
  bool path_exists(const std::filesystem::path& path) const override {
    // lexically_normal turns "/work/app/." into "/work/app/"; the trailing slash is then dropped
    // (except for "/") so it matches the stored "/work/app".
    std::string normal = path.lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return everything_exists || existing.count(normal) > 0;
  }
  std::optional<std::filesystem::path> home_dir() const override { return home; }
  // The timeout argument is ignored.
  std::optional<std::string> run_command(const std::string& program, const std::vector<std::string>& args,
                                         std::uint64_t) const override {
    std::string key = program;
    for (const auto& arg : args) key += " " + arg;
    calls.push_back(key);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    call_args.push_back(all);
    const auto found = answers.find(key);
    // A program with no scripted answer returns nullopt, the same as a failed run.
    if (found == answers.end()) return std::nullopt;
    return found->second;
  }
  std::string read_file(const std::filesystem::path& path) const override {
    const auto found = files.find(path.string());
    if (found == files.end()) throw Error::io("no such file");
    return found->second;
  }
  std::optional<std::filesystem::path> find_file_upward(const std::filesystem::path&,
                                                        const std::string&) const override {
    return policy_folder;
  }
};

}  // namespace tarrow::tolvane::testing
