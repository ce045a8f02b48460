/*
 * Matches a shell command against rule checks and assembles the analysis result. analyze_command
 * removes quoted spans, splits the rest on separators and matches the rules per part and across
 * parts (match_command). It then adds database rules matched on the scripts handed to database
 * clients. If anything matched, or a project policy has checks, it detects the runtime context,
 * matches the policy checks and splits matches by minimum severity. Finally it derives the deny
 * flag, alternatives, blast radius and group context. Filters run after a regex match and can veto
 * it; PathExists resolves a capture against the home and current directories from Environment.
 */
#include "tarrow/tolvane/checks.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "tarrow/tolvane/diagnostics.h"
#include "tarrow/tolvane/error.h"
#include "tarrow/tolvane/shell_words.h"
#include "text_helpers.h"

namespace tarrow::tolvane {
namespace {

using diagnostics::Level;

// A missing capture group or an empty capture rejects the match. A path that cannot be checked
// keeps it: a "~" with no home directory, a glob, or an unreadable current directory.
bool filter_path_exists_with_env(const Check& check, unsigned group,
                                 const std::vector<std::optional<std::string_view>>& captures,
                                 const Environment& env) {
  if (group >= captures.size() || !captures[group]) {
    diagnostics::log(Level::Warning, [&] {
      return "check " + check.id + ": PathExists references capture group " + std::to_string(group) +
             " which does not exist in regex";
    });
    return false;
  }
  if (captures[group]->empty()) return false;
  std::string path(trim(*captures[group]));
  if (!path.empty() && path.front() == '~') {
    const auto home = env.home_dir();
    if (!home) return true;
    // Only the leading "~" is replaced; with home "/h", the capture "~/x" becomes "/h/x".
    path = home->string() + path.substr(1);
  }
  // A glob cannot be tested literally, so the path is assumed to exist.
  if (path.find('*') != std::string::npos) return true;
  std::filesystem::path cwd;
  try {
    cwd = env.current_dir();
  } catch (const Error& e) {
    diagnostics::log(Level::Warning, [&] { return std::string("could not get current dir. err: Io(") + e.what() + ")"; });
    return true;
  }
  // Joining an absolute path onto cwd with "/" yields the absolute path itself, so only relative
  // captures depend on the current directory.
  const std::filesystem::path full = cwd / path;
  diagnostics::log(Level::Debug, [&] { return "check if \"" + full.string() + "\" path exists"; });
  return env.path_exists(full);
}

}  // namespace

const Pattern& strip_quotes_regex() {
  // Built once on first call and shared. Each match is a whole single- or double-quoted span, so
  // removing these spans keeps separators inside quotes from splitting the command.
  static const Pattern pattern = Pattern::compile(R"('[^']*'|"[^"]*")");
  return pattern;
}

namespace {

// Calls `at(position, width)` for every separator outside quotes: "&&", "||"
// and ";" always, a single "|" only when `at_pipes` is set. On the last byte
// only the one-byte separators count.
template <typename At>
void for_each_separator(std::string_view command, bool at_pipes, At at) {
  bool in_single = false;
  bool in_double = false;
  std::size_t i = 0;
  const std::size_t n = command.size();
  while (i < n) {
    const char c = command[i];
    // A single quote inside double quotes is literal, and the reverse also holds.
    if (c == '\'' && !in_double) {
      in_single = !in_single;
    } else if (c == '"' && !in_single) {
      in_double = !in_double;
    } else if (!in_single && !in_double) {
      std::size_t width = 0;
      // Two-byte separators are tested first, so "||" is reported once with width 2, never as two
      // pipes. In "a&&b" the callback gets (1, 2).
      if (i + 1 < n && ((c == '&' && command[i + 1] == '&') || (c == '|' && command[i + 1] == '|')))
        width = 2;
      else if ((c == '|' && at_pipes) || c == ';')
        width = 1;
      if (width) {
        at(i, width);
        i += width;
        continue;
      }
    }
    ++i;
  }
}

// The expression without its bracketed classes: what it spells out literally.
std::string outside_classes(std::string_view source) {
  std::string kept;
  bool in_class = false;
  for (std::size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    // Escapes are kept as two bytes outside classes, so "\|" stays distinguishable from a bare
    // pipe. An escaped "]" inside a class does not close it.
    if (c == '\\' && i + 1 < source.size()) {
      if (!in_class) kept.append(source.substr(i, 2));
      ++i;
    } else if (in_class) {
      // A "]" right after "[" or "[^" is a literal member. For "[]; ]x" the class holds "]", ";"
      // and " ", and only "x" is kept.
      if (c == ']' && source[i - 1] != '[' && !(source[i - 1] == '^' && source[i - 2] == '[')) in_class = false;
    } else if (c == '[') {
      in_class = true;
    } else {
      kept += c;
    }
  }
  return kept;
}

// Whether the rule's expression spells out a separator of a chain (a fork
// bomb is a definition, ";" and a call): only such a rule may match across
// one. A ".*" crossing "&&" would join one command's name to a later
// command's flag.
bool spells_chain_separator(const Check& check) {
  const std::string spelled = outside_classes(check.test.source());
  // A single unescaped "|" is alternation in the expression, so only an escaped "\|\|" counts as
  // spelling the "||" separator.
  return spelled.find(';') != std::string::npos || spelled.find('&') != std::string::npos ||
         spelled.find("\\|\\|") != std::string::npos;
}

// The pipelines of a command: its text between "&&", "||" and ";".
std::vector<std::string> split_pipelines(std::string_view command) {
  std::vector<std::string> pipelines;
  std::size_t start = 0;
  // Pipes are not separators here, so "a | b && c" gives "a | b " and " c".
  for_each_separator(command, false, [&](std::size_t at, std::size_t width) {
    pipelines.emplace_back(command.substr(start, at - start));
    start = at + width;
  });
  // Unlike split_command, an empty trailing piece is kept.
  pipelines.emplace_back(command.substr(start));
  return pipelines;
}

}  // namespace

std::vector<std::string> split_command(std::string_view command) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for_each_separator(command, true, [&](std::size_t at, std::size_t width) {
    parts.emplace_back(command.substr(start, at - start));
    start = at + width;
  });
  // A trailing separator adds no empty last part, but an empty piece between two separators is
  // kept: "a;;b" gives "a", "", "b".
  if (start < command.size()) parts.emplace_back(command.substr(start));
  return parts;
}

bool check_custom_filter_with_env(const Check& check, std::string_view text, const Environment& env) {
  // With no filters, the rule passes without computing captures.
  if (check.filters.empty()) return true;
  const auto captures = check.test.captures(text);
  // If the test yields no captures for this text, the match is rejected.
  if (!captures) return false;
  // Every filter must pass; the first one that fails rejects the match.
  for (const Filter& filter : check.filters) {
    diagnostics::log(Level::Debug, [&] {
      const char* type = filter.type == Filter::Type::PathExists    ? "PathExists"
                         : filter.type == Filter::Type::NotContains ? "NotContains"
                                                                    : "Contains";
      const std::string value =
          filter.type == Filter::Type::PathExists ? std::to_string(filter.group) : "\"" + filter.text + "\"";
      return "filter information: command \"" + std::string(text) + "\" filter: " + type + "(" + value + ")";
    });
    switch (filter.type) {
      case Filter::Type::NotContains:
        if (text.find(filter.text) != std::string_view::npos) return false;
        break;
      case Filter::Type::Contains:
        if (text.find(filter.text) == std::string_view::npos) return false;
        break;
      case Filter::Type::PathExists:
        if (!filter_path_exists_with_env(check, filter.group, *captures, env)) return false;
        break;
    }
  }
  return true;
}

namespace {

template <typename Wanted>
std::vector<const Check*> match_checks_where(std::string_view text, const std::vector<Check>& rules,
                                             const Environment& env, Wanted wanted) {
  // The index is built once per text and shared by every rule. might_match runs before the full
  // search, so a rule it excludes is never searched.
  const TextIndex index(text);
  std::vector<const Check*> matched;
  for (const Check& rule : rules) {
    if (!wanted(rule) || !rule.test.might_match(index)) continue;
    if (!rule.test.search(text)) continue;
    if (!check_custom_filter_with_env(rule, text, env)) continue;
    // The stored pointers point into rules, so the rule vector must outlive the result.
    matched.push_back(&rule);
  }
  return matched;
}

}  // namespace

std::vector<const Check*> match_checks(std::string_view text, const std::vector<Check>& rules,
                                       const Environment& env) {
  return match_checks_where(text, rules, env, [](const Check&) { return true; });
}

std::vector<const Check*> dedup_check_matches(const std::vector<const Check*>& first,
                                              const std::vector<const Check*>& second) {
  // Keyed by rule id, keeping the first occurrence in order. First [A, B] and second [B, C] give
  // [A, B, C]. The views refer to the checks' own ids.
  std::unordered_set<std::string_view> seen;
  std::vector<const Check*> result;
  for (const auto* list : {&first, &second})
    for (const Check* check : *list)
      if (seen.insert(check->id).second) result.push_back(check);
  return result;
}

namespace {

std::vector<const Check*> match_command(const std::string& stripped, const std::vector<std::string>& parts,
                                        const std::vector<Check>& rules, const Environment& env) {
  std::vector<const Check*> per_part;
  for (const std::string& part : parts) {
    auto found = match_checks(part, rules, env);
    per_part.insert(per_part.end(), found.begin(), found.end());
  }
  // A single part is the whole command, so a second pass would find nothing new.
  if (parts.size() < 2) return per_part;
  // A per-part list may name a rule twice (two parts); the whole command adds
  // what only shows across the separators, but within one command of a chain:
  // across the pipes of one pipeline, or across a separator the rule spells.
  std::vector<const Check*> whole = match_checks(stripped, rules, env);
  // Without a pipe every separator is one of the chain; with one, the
  // pipelines tell.
  const bool pipes = stripped.find('|') != std::string::npos;
  const std::vector<std::string> pipelines = pipes ? split_pipelines(stripped) : std::vector<std::string>{};
  // With pipes but only one pipeline, as in "a | b", the whole command is that pipeline, so every
  // whole-text match stays.
  if (!pipes || pipelines.size() > 1) {
    std::erase_if(whole, [](const Check* check) { return !spells_chain_separator(*check); });
    for (const std::string& pipeline : pipelines) {
      // A pipeline holding no pipe is exactly one of the parts already matched.
      if (pipeline.find('|') == std::string::npos) continue;  // one part, matched above
      auto found = match_checks(pipeline, rules, env);
      whole.insert(whole.end(), found.begin(), found.end());
    }
  }
  // Per-part matches come first, so their order is kept and whole-command duplicates are dropped.
  return dedup_check_matches(per_part, whole);
}

// Compared against a rule's from group.
bool is_database_group(std::string_view group) {
  return group == "database" || group == "mongodb" || group == "mysql" || group == "psql" || group == "redis";
}

// The value of option `short_name` (-c, -cVALUE) or `long_name` (--command,
// --command=VALUE) wherever it stands in `args`.
void option_values(const std::vector<shell::Word>& args, std::string_view short_name, std::string_view long_name,
                   std::vector<std::string>& out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i].text;
    const bool takes_next = word == short_name || word == long_name;
    // A trailing "-c" with no word after it yields nothing.
    if (takes_next && i + 1 < args.size()) {
      out.push_back(args[++i].text);
    } else if (!short_name.empty() && word.size() > short_name.size() && word.starts_with(short_name) &&
               !word.starts_with("--")) {
      out.emplace_back(word.substr(short_name.size()));
    } else if (word.size() > long_name.size() && word.starts_with(long_name) && word[long_name.size()] == '=') {
      out.emplace_back(word.substr(long_name.size() + 1));
    }
  }
}

// The scripts a command hands to database clients in its arguments (psql -c,
// mysql -e, mongosh --eval, sqlite3's SQL, redis-cli's command words) or on
// standard input. Quote stripping removes exactly these texts, so the database
// rules are matched on them as well.
std::vector<std::string> database_scripts(std::string_view command) {
  std::vector<std::string> scripts;
  // A cheap substring pre-check before shell parsing; "mongo" also covers "mongosh".
  const auto names = [&](std::string_view client) { return command.find(client) != std::string_view::npos; };
  if (!names("psql") && !names("mysql") && !names("mariadb") && !names("mongo") && !names("sqlite3") &&
      !names("redis-cli"))
    return scripts;
  shell::for_each_segment(command, [&](const shell::Segment& segment) {
    auto read = shell::read_command(segment);
    if (!read) return;
    std::vector<shell::Word>& words = read->words;
    const auto start = shell::command_index(words);
    // A segment with no command word is skipped.
    if (!start || *start >= words.size()) return;
    const std::string_view name = shell::command_name(words[*start].text);
    const std::vector<shell::Word> args(words.begin() + static_cast<std::ptrdiff_t>(*start) + 1, words.end());
    if (name == "psql") {
      option_values(args, "-c", "--command", scripts);
    } else if (name == "mysql" || name == "mariadb") {
      option_values(args, "-e", "--execute", scripts);
    } else if (name == "mongosh" || name == "mongo") {
      option_values(args, "", "--eval", scripts);
    } else if (name == "sqlite3") {
      option_values(args, "", "-cmd", scripts);
      // Every argument not starting with "-" is also taken as SQL.
      for (const shell::Word& arg : args)
        if (!arg.text.starts_with('-')) scripts.push_back(arg.text);
    } else if (name == "redis-cli") {
      std::string joined;
      // The whole command line from the client name on is joined with spaces: "redis-cli FLUSHALL"
      // gives "redis-cli FLUSHALL".
      for (std::size_t i = *start; i < words.size(); ++i) joined += (i > *start ? " " : "") + words[i].text;
      scripts.push_back(std::move(joined));
    } else {
      // Other commands contribute neither arguments nor standard input.
      return;
    }
    scripts.insert(scripts.end(), read->input_texts.begin(), read->input_texts.end());
  });
  return scripts;
}

// The database rules that the scripts given to database clients match.
std::vector<const Check*> match_database_scripts(std::string_view command, const std::vector<Check>& rules,
                                                 const Environment& env) {
  std::vector<const Check*> matched;
  const auto database_rule = [](const Check& rule) { return is_database_group(rule.from); };
  // Parsing is skipped entirely when no database rule is loaded. Scripts are read from the
  // unstripped command, because quote stripping removes them.
  if (std::none_of(rules.begin(), rules.end(), database_rule)) return matched;
  for (const std::string& script : database_scripts(command)) {
    auto found = match_checks_where(script, rules, env, database_rule);
    matched.insert(matched.end(), found.begin(), found.end());
  }
  return matched;
}

}  // namespace

PipelineResult analyze_command(std::string_view command, const Settings& settings,
                               std::optional<Severity> min_severity, const std::vector<Check>& rules,
                               const Environment& env, const Pattern& strip_quotes) {
  PipelineResult result;
  // Quoted spans are removed before splitting, so a separator inside quotes never splits the
  // command.
  result.stripped_command = strip_quotes.remove_all(command);
  result.parts = split_command(result.stripped_command);
  diagnostics::log(Level::Debug, [&] { return "analyze_command: parts=" + debug_list(result.parts); });

  std::vector<const Check*> matches = match_command(result.stripped_command, result.parts, rules, env);
  // Database matches come after the pipeline matches and are deduplicated by id.
  matches = dedup_check_matches(matches, match_database_scripts(command, rules, env));
  diagnostics::log(Level::Debug, [&] { return "analyze_command: " + std::to_string(matches.size()) + " matches found"; });

  std::string current_dir;
  // If the current directory cannot be read, discover receives an empty string.
  try {
    current_dir = env.current_dir().string();
  } catch (const Error&) {
  }
  const std::optional<ProjectPolicy> policy = discover(env, current_dir);
  // The early return leaves the context, policy and every derived field at their defaults.
  if (matches.empty() && (!policy || policy->checks.empty())) {
    diagnostics::log(Level::Debug, [] { return std::string("analyze_command: no matches and no policy checks, skipping context detection"); });
    return result;
  }

  result.detected_context = detect(env, settings.context_config);
  // The detected git branch is passed into merge_into_settings.
  if (policy) result.merged_policy = merge_into_settings(*policy, result.detected_context.git_branch);
  if (!result.merged_policy.checks.empty()) {
    // Policy checks are matched the same way and appended after the built-in matches.
    auto extra = match_command(result.stripped_command, result.parts, result.merged_policy.checks, env);
    matches.insert(matches.end(), extra.begin(), extra.end());
  }

  for (const Check* check : matches) {
    // Matches below the threshold are kept as skipped and still count toward max_severity.
    if (min_severity && check->severity < *min_severity)
      result.skipped_matches.push_back(*check);
    else
      result.matches.push_back(*check);
  }

  std::optional<Severity> highest;
  for (const auto* list : {&result.matches, &result.skipped_matches})
    for (const Check& check : *list)
      if (!highest || check.severity > *highest) highest = check.severity;
  // The highest severity covers both lists; Medium applies when neither has an entry, for example
  // when only policy checks were present and none matched.
  result.max_severity = highest.value_or(Severity::Medium);

  const std::set<std::string_view> denied(settings.denied_rule_ids.begin(), settings.denied_rule_ids.end());
  const std::set<std::string_view> policy_denied(result.merged_policy.deny.begin(), result.merged_policy.deny.end());
  // Only non-skipped matches can set deny_listed, through either the settings list or the policy
  // list.
  for (const Check& check : result.matches)
    if (denied.count(check.id) || policy_denied.count(check.id)) result.deny_listed = true;

  for (const Check& check : result.matches) {
    if (!check.alternative) continue;
    bool known = false;
    // Alternatives are deduplicated by text, and the info of the first check offering one is kept.
    for (const auto& alt : result.alternatives) known = known || alt.alternative == *check.alternative;
    if (!known) result.alternatives.push_back({*check.alternative, check.alternative_info});
  }

  if (settings.blast_radius_enabled) {
    for (const Check& check : result.matches) {
      // The first part the test matches is used, or the whole stripped command when no single part
      // matches, such as a match spanning separators.
      std::string_view part = result.stripped_command;
      for (const std::string& candidate : result.parts)
        if (check.test.search(candidate)) {
          part = candidate;
          break;
        }
      if (auto info = compute(check.id, check.test, part, env)) {
        if (!result.max_blast_scope || info->scope > *result.max_blast_scope) result.max_blast_scope = info->scope;
        result.blast_radii.emplace_back(check.id, std::move(*info));
      }
    }
  }

  std::set<std::string> groups;
  for (const Check& check : result.matches) groups.insert(check.from);
  // The groups of the matched checks decide which context fields survive.
  result.group_context = result.detected_context.filter_for_groups(groups, settings.context_config);
  return result;
}

}  // namespace tarrow::tolvane
