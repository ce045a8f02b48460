/*
 * Estimates how much a matched rule's command would touch by asking the machine through the
 * Environment. compute dispatches on the rule id to an estimator that takes its target from the
 * command part, either through one of the rule's capture groups or by splitting on whitespace. The
 * estimator then runs short probe programs such as find, du, test, git, docker or a Kubernetes
 * client. Each estimator returns a scope and a readable detail, or none when a probe fails, a
 * target is missing or starts like an option, or there is nothing to report; an unknown id also
 * gets none. count_lines and format_count turn probe output into counts and phrases with grouped
 * digits.
 */
#include "tarrow/tolvane/blast_radius.h"

#include <charconv>
#include <sstream>
#include <vector>

#include "tarrow/tolvane/diagnostics.h"
#include "text_helpers.h"

namespace tarrow::tolvane {
namespace {

using Probe = std::optional<std::string>;

// Splits on any whitespace with no regard for quotes, so a quoted path holding spaces becomes
// several words.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> result;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

// A path taken from the command must never reach a probe as an option: a
// target such as "-delete" or "--files0-from=..." would change what find or
// du does.
bool usable_path(std::string_view path) { return !path.empty() && path.front() != '-'; }

// find reads a leading "(", ")", "!" or "," as the start of its expression.
bool usable_find_path(std::string_view path) {
  return usable_path(path) && path.front() != '(' && path.front() != ')' && path.front() != '!' &&
         path.front() != ',';
}

// Each probe runs without a shell and is bounded by kProbeTimeoutMs. A program that fails, cannot
// run or times out yields none.
Probe probe(const Environment& env, const std::string& program, std::vector<std::string> args) {
  return env.run_command(program, args, kProbeTimeoutMs);
}

// After trimming, accepts only an optional '+' followed by decimal digits. Trailing text, an empty
// string or a value beyond the uint64 range gives none. For example, " +12\n" gives 12 and "12
// commits" gives none.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Returns group k of the rule's first match, trimmed. It returns none when there is no match, k is
// past the last group, the group took no part, or the value trims to empty.
std::optional<std::string> capture_group(const Pattern& test, std::string_view text, std::size_t k) {
  const auto captures = test.captures(text);
  if (!captures || k >= captures->size() || !(*captures)[k]) return std::nullopt;
  const std::string_view value = trim(*(*captures)[k]);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// capped marks a count cut off at 100,000; it is printed with a trailing '+'.
struct FileCount {
  std::uint64_t count = 0;
  bool capped = false;
};

std::optional<FileCount> count_files_at(const Environment& env, const std::string& path) {
  if (!usable_find_path(path)) return std::nullopt;
  // Lists regular files only, down to 20 levels; each non-blank output line counts as one file.
  const Probe out = probe(env, "find", {path, "-maxdepth", "20", "-type", "f"});
  if (!out) return std::nullopt;
  const std::uint64_t n = count_lines(*out);
  // For example, 250,000 listed files report as 100,000 capped, formatted "100,000 files+".
  if (n >= 100000) return FileCount{100000, true};
  return FileCount{n, false};
}

std::string format_file_count(const FileCount& files) {
  return format_count(files.count, "file") + (files.capped ? "+" : "");
}

std::optional<std::string> get_size(const Environment& env, const std::string& path) {
  if (!usable_path(path)) return std::nullopt;
  // The "--" ends du's options, a second guard alongside usable_path.
  const Probe out = probe(env, "du", {"-sh", "--", path});
  if (!out) return std::nullopt;
  const std::string_view text = *out;
  // du -sh prints the size before the path, so the first word of the first line is the readable
  // size, such as "4.0K".
  const std::string_view first_line = text.substr(0, text.find('\n'));
  const auto first_words = words(first_line);
  if (first_words.empty()) return std::nullopt;
  return first_words.front();
}

// Zero stands for both an empty answer and no answer. A caller that must tell these apart passes
// `answered`.
std::uint64_t probe_lines(const Environment& env, const std::string& program, std::vector<std::string> args,
                          bool* answered = nullptr) {
  const Probe out = probe(env, program, std::move(args));
  if (answered) *answered = out.has_value();
  return out ? count_lines(*out) : 0;
}

// "n things" from a listing probe, none without an answer or when empty.
std::optional<BlastRadiusInfo> counted(const Environment& env, const std::string& program,
                                       std::vector<std::string> args, const std::string& prefix,
                                       std::string_view noun, BlastScope scope) {
  bool answered = false;
  const std::uint64_t n = probe_lines(env, program, std::move(args), &answered);
  // A failed probe and a listing with no lines both report nothing.
  if (!answered || n == 0) return std::nullopt;
  return BlastRadiusInfo{scope, prefix + format_count(n, noun)};
}

BlastScope path_scope(const std::string& path) {
  return path == "/" || path == "/*" ? BlastScope::Machine : BlastScope::Project;
}

std::optional<BlastRadiusInfo> directory_detail(const std::optional<FileCount>& files,
                                                const std::optional<std::string>& size) {
  // Uses whatever is known, in this order: file count with size, file count alone, size alone, and
  // none when neither probe answered.
  if (files && size)
    return BlastRadiusInfo{BlastScope::Resource, "Deletes directory with ~" + format_file_count(*files) + " (" + *size + ")"};
  if (files) return BlastRadiusInfo{BlastScope::Resource, "Deletes directory with ~" + format_file_count(*files)};
  if (size) return BlastRadiusInfo{BlastScope::Resource, "Deletes directory (" + *size + ")"};
  return std::nullopt;
}

std::optional<BlastRadiusInfo> compute_fs_flush_file(const Pattern& test, std::string_view part,
                                                     const Environment& env) {
  // Capture group 1 of the rule's match is taken as the file being flushed.
  const auto path = capture_group(test, part, 1);
  if (!path) return std::nullopt;
  const auto size = get_size(env, *path);
  return BlastRadiusInfo{BlastScope::Resource, size ? "Flushes 1 file (" + *size + ")" : "Flushes 1 file"};
}

std::optional<BlastRadiusInfo> compute_fs_delete_find(std::string_view part, const Environment& env) {
  const auto w = words(part);
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] != "find") continue;
    // The word after "find" is its start path unless it begins with '-'. Without one, "." is
    // counted. Only the first "find" word is examined, because the loop returns there.
    const std::string path = i + 1 < w.size() && !w[i + 1].starts_with('-') ? w[i + 1] : ".";
    const auto files = count_files_at(env, path);
    if (!files) return std::nullopt;
    return BlastRadiusInfo{BlastScope::Project, "Deletes ~" + format_file_count(*files) + " under " + path};
  }
  return std::nullopt;
}

std::optional<BlastRadiusInfo> compute_git_force_push(std::string_view part, const Environment& env) {
  const auto w = words(part);
  std::optional<std::string> branch;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] != "push") continue;
    std::vector<std::string> positional;
    // Every word after "push" that does not start with '-' is positional. The first is taken as
    // the remote and the second as the refspec.
    for (std::size_t j = i + 1; j < w.size(); ++j)
      if (!w[j].starts_with('-')) positional.push_back(w[j]);
    if (positional.size() >= 2) {
      const std::string& refspec = positional[1];
      const auto colon = refspec.rfind(':');
      // The branch is the text after the refspec's last colon. For example, "HEAD:main" gives
      // "main", while "feature" stays "feature".
      branch = colon == std::string::npos ? refspec : refspec.substr(colon + 1);
    }
    break;
  }
  // Without a refspec in the command, git is asked for the current branch name.
  if (!branch) branch = probe(env, "git", {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch) return std::nullopt;
  // Counts the commits reachable from HEAD but not from origin/<branch>; the comparison always
  // uses origin.
  const Probe out = probe(env, "git", {"rev-list", "--count", "origin/" + *branch + "..HEAD"});
  if (!out) return std::nullopt;
  const auto n = parse_number(*out);
  if (!n) return std::nullopt;
  // With zero such commits the force push is still reported, just without a count.
  if (*n == 0) return BlastRadiusInfo{BlastScope::Project, "Force-pushes to origin/" + *branch};
  return BlastRadiusInfo{BlastScope::Project, "Force-pushes " + format_count(*n, "commit") + " to origin/" + *branch};
}

std::optional<BlastRadiusInfo> compute_git_strict_add_all(const Environment& env, const std::string& prefix) {
  return counted(env, "git", {"status", "--short"}, prefix, "file", BlastScope::Project);
}

std::optional<BlastRadiusInfo> compute_docker_system_prune(const Environment& env) {
  const std::uint64_t images = probe_lines(env, "docker", {"images", "-q"});
  const std::uint64_t containers = probe_lines(env, "docker", {"ps", "-aq"});
  const std::uint64_t volumes = probe_lines(env, "docker", {"volume", "ls", "-q"});
  // A failed probe counts as 0, so nothing is reported only when all three listings are empty or
  // unanswered.
  if (images == 0 && containers == 0 && volumes == 0) return std::nullopt;
  return BlastRadiusInfo{BlastScope::Machine, "Prunes up to " + format_count(images, "image") + ", " +
                                                  format_count(containers, "container") + ", " +
                                                  format_count(volumes, "volume")};
}

std::optional<BlastRadiusInfo> compute_known(std::string_view id, const Pattern& test, std::string_view part,
                                             const Environment& env) {
  if (id == "git:reset") {
    // Unstaged and staged changes are added together, so a file changed in both places counts
    // twice.
    const std::uint64_t sum = probe_lines(env, "git", {"diff", "--name-only"}) +
                              probe_lines(env, "git", {"diff", "--cached", "--name-only"});
    if (sum == 0) return std::nullopt;
    return BlastRadiusInfo{BlastScope::Project, "Resets " + format_count(sum, "modified file")};
  }
  if (id == "git:delete_all") return counted(env, "git", {"ls-files"}, "Deletes ", "tracked file", BlastScope::Project);
  if (id == "git:clean_force")
    return counted(env, "git", {"clean", "-dn"}, "Removes ", "untracked file/directory", BlastScope::Project);
  if (id == "git:filter_branch") {
    const Probe out = probe(env, "git", {"rev-list", "--count", "HEAD"});
    const auto n = out ? parse_number(*out) : std::nullopt;
    if (!n || *n == 0) return std::nullopt;
    return BlastRadiusInfo{BlastScope::Project, "Rewrites history of " + format_count(*n, "commit")};
  }
  if (id == "git:force_checkout")
    return counted(env, "git", {"diff", "--name-only"}, "Discards changes in ", "file", BlastScope::Resource);
  if (id == "git:force_push") return compute_git_force_push(part, env);
  if (id == "git:force_delete_branch") {
    const auto w = words(part);
    for (std::size_t i = 0; i < w.size(); ++i)
      if (w[i] == "-D") {
        if (i + 1 >= w.size()) return std::nullopt;
        return BlastRadiusInfo{BlastScope::Resource, "Deletes branch '" + w[i + 1] + "'"};
      }
    return std::nullopt;
  }
  // Both git-strict rules count the lines of git status --short and differ only in the prefix.
  if (id == "git-strict:add_all") return compute_git_strict_add_all(env, "Stages ");
  if (id == "git-strict:commit_all") return compute_git_strict_add_all(env, "Commits all changes across ");
  if (id == "fs:move_to_dev_null") {
    const auto path = capture_group(test, part, 1);
    if (!path) return std::nullopt;
    const auto size = get_size(env, *path);
    return BlastRadiusInfo{BlastScope::Resource, size ? "Destroys file (" + *size + ")" : "Destroys file"};
  }
  if (id == "fs:flush_file_content") return compute_fs_flush_file(test, part, env);
  if (id == "fs:recursively_delete") {
    const auto path = capture_group(test, part, 1);
    if (!path) return std::nullopt;
    const auto files = count_files_at(env, *path);
    const auto size = get_size(env, *path);
    const BlastScope scope = path_scope(*path);
    if (files && size) return BlastRadiusInfo{scope, "Deletes ~" + format_file_count(*files) + " (" + *size + ") in " + *path};
    if (files) return BlastRadiusInfo{scope, "Deletes ~" + format_file_count(*files) + " in " + *path};
    if (size) return BlastRadiusInfo{scope, "Deletes (" + *size + ") in " + *path};
    return std::nullopt;
  }
  if (id == "fs:recursively_chmod") {
    // For this rule the path is capture group 2, not 1.
    const auto path = capture_group(test, part, 2);
    if (!path) return std::nullopt;
    const auto files = count_files_at(env, *path);
    if (!files) return std::nullopt;
    return BlastRadiusInfo{path_scope(*path), "Affects permissions on ~" + format_file_count(*files)};
  }
  if (id == "fs:delete_find_files") return compute_fs_delete_find(part, env);
  if (id == "fs-strict:any_deletion") {
    const auto target = capture_group(test, part, 1);
    // A target that starts with '-' or is missing gets no probes at all.
    if (!target || !usable_path(*target)) return std::nullopt;
    const auto size = get_size(env, *target);
    // test exits with failure for anything that is not a directory, and run_command then answers
    // none. That case is described as a file; a successful test leads to counting the directory.
    if (!probe(env, "test", {"-d", *target}))
      return BlastRadiusInfo{BlastScope::Resource, size ? "Deletes file (" + *size + ")" : "Deletes file"};
    return directory_detail(count_files_at(env, *target), size);
  }
  if (id == "fs-strict:folder_deletion") {
    const auto target = capture_group(test, part, 1);
    if (!target || !usable_path(*target)) return std::nullopt;
    const auto size = get_size(env, *target);
    return directory_detail(count_files_at(env, *target), size);
  }
  if (id == "fs-strict:change_permissions") {
    const auto w = words(part);
    if (w.empty()) return std::nullopt;
    // The last word is taken as the target. An option, or a bare "chmod", yields none.
    const std::string& target = w.back();
    if (target.starts_with('-') || target == "chmod") return std::nullopt;
    if (!probe(env, "test", {"-d", target}))
      return BlastRadiusInfo{BlastScope::Resource, "Changes permissions on 1 file"};
    const auto files = count_files_at(env, target);
    if (!files) return std::nullopt;
    return BlastRadiusInfo{BlastScope::Resource, "Changes permissions on ~" + format_file_count(*files) + " in " + target};
  }
  if (id == "docker:volume_prune")
    return counted(env, "docker", {"volume", "ls", "-q"}, "Prunes ", "unused volume", BlastScope::Machine);
  if (id == "docker:stop_all_containers")
    return counted(env, "docker", {"ps", "-q"}, "Stops ", "running container", BlastScope::Machine);
  if (id == "docker:force_remove_all_containers")
    return counted(env, "docker", {"ps", "-q"}, "Removes ", "running container", BlastScope::Machine);
  if (id == "docker:system_prune_all") return compute_docker_system_prune(env);
  if (id == "kubernetes:delete_namespace") {
    const auto w = words(part);
    for (std::size_t i = 0; i < w.size(); ++i) {
      // The word after "namespace" or "ns" names it. A missing name, or one that starts with '-',
      // ends the search with none.
      if (w[i] != "namespace" && w[i] != "ns") continue;
      if (i + 1 >= w.size() || w[i + 1].starts_with('-')) return std::nullopt;
      const std::string& ns = w[i + 1];
      // Capture group 1 names the client when the rule captured one; otherwise kubectl is used.
      const std::string client = capture_group(test, part, 1).value_or("kubectl");
      const Probe out = probe(env, client, {"get", "all", "-n", ns, "--no-headers"});
      if (!out) return std::nullopt;
      // Each non-blank line of the header-less listing counts as one resource in the namespace.
      const std::uint64_t n = count_lines(*out);
      if (n == 0) return BlastRadiusInfo{BlastScope::Namespace, "Deletes namespace '" + ns + "'"};
      return BlastRadiusInfo{BlastScope::Namespace, "Deletes namespace '" + ns + "' with " + format_count(n, "resource")};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Gives the upper-case name of each scope; a value outside the enumeration falls back to
// "RESOURCE".
std::string_view blast_scope_name(BlastScope scope) {
  switch (scope) {
    case BlastScope::Resource: return "RESOURCE";
    case BlastScope::Project: return "PROJECT";
    case BlastScope::Namespace: return "NAMESPACE";
    case BlastScope::Machine: return "MACHINE";
  }
  return "RESOURCE";
}

// Counts the lines that are not blank after trimming. A last line without a newline still counts,
// and a trailing newline adds nothing. For example, "a\n\n b\n" gives 2.
std::size_t count_lines(std::string_view text) {
  std::size_t n = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!trim(line).empty()) ++n;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return n;
}

// Puts a comma before each group of three digits counted from the right, and adds an 's' unless n
// is 1. Tracing 1234567: seven digits, so commas go before positions 1 and 4, giving "1,234,567
// files". Zero gives "0 files".
std::string format_count(std::uint64_t n, std::string_view noun) {
  std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped + " " + std::string(noun) + (n == 1 ? "" : "s");
}

// A missing estimate is only logged at debug level, and the message is built only when a receiver
// is installed. The caller gets none either way.
std::optional<BlastRadiusInfo> compute(std::string_view rule_id, const Pattern& test, std::string_view part,
                                       const Environment& env) {
  auto info = compute_known(rule_id, test, part, env);
  if (!info)
    diagnostics::log(diagnostics::Level::Debug,
                     [&] { return "blast_radius: no result for check " + std::string(rule_id); });
  return info;
}

}  // namespace tarrow::tolvane
