/*
 * Carries one request from raw input to one output line. assess checks the arguments, the read
 * error, UTF-8 and size in that order, then parses the request and validates command, cwd and
 * allowed_rules. It then runs the rule library and the literal inspector, and a literal finding
 * overrides the library's verdict. run wraps assess so that each RequestError or tolvane Error
 * becomes a failure line with exit status 1, while every completed assessment exits 0, whether
 * allowed or not.
 */
#include "tarrow/riskwarden/riskwarden.h"

#include <sys/stat.h>

#include <tarrow/json/Write.h>
#include <tarrow/text/Text.h>
#include "tarrow/tolvane/agent.h"
#include "tarrow/tolvane/catalogue_records.h"
#include "tarrow/tolvane/config.h"
#include "tarrow/tolvane/engine_id.h"
#include "tarrow/tolvane/error.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tarrow/riskwarden/literal_commands.h"
#include "tarrow/riskwarden/messages.h"
#include "tarrow/riskwarden/request.h"
#include "tarrow/riskwarden/request_environment.h"
#include "tarrow/riskwarden/rule_permissions.h"

namespace tarrow::riskwarden::terminal {
extern const tarrow::tolvane::records::CheckRecord kTerminalChecks[];
extern const std::size_t kTerminalChecksCount;
}  // namespace tarrow::riskwarden::terminal

namespace tarrow::riskwarden {
namespace {

// For example a relative cwd gives {"allowed":false,"error":"cwd must be absolute"} and exit
// status 1.
Outcome failure(const std::string& message) {
  nlohmann::json object = nlohmann::json::object();
  object["allowed"] = false;
  object["error"] = message;
  return {tarrow::json::write(object) + "\n", 1};
}

// An empty command also counts as blank and is refused.
bool blank(std::string_view text) {
  for (const char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string canonical_directory(const std::string& cwd) {
  if (cwd.empty() || cwd.front() != '/') throw RequestError(text::kCwdNotAbsolute);
  // The system call would stop at a NUL and resolve a different folder.
  if (cwd.find('\0') != std::string::npos) throw RequestError(text::kNulInPath);
  char resolved[PATH_MAX];
  // realpath resolves symbolic links and "..". A missing folder reports the system's error text,
  // such as "No such file or directory".
  if (!::realpath(cwd.c_str(), resolved)) throw RequestError(std::strerror(errno));
  struct stat info {};
  // realpath also succeeds for a regular file, so the folder check is still needed.
  if (::stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode)) throw RequestError(text::kCwdNotDirectory);
  return resolved;
}

Outcome assess(const std::vector<std::string>& arguments, std::string_view input, const std::string& read_error,
               const Options& options) {
  if (!arguments.empty()) throw RequestError(text::kNoArguments);
  if (!read_error.empty()) throw RequestError(read_error);
  // UTF-8 is checked before size, so an over-long input that is also invalid UTF-8 reports the
  // UTF-8 error. The input holds at most 65537 bytes, and only that last byte trips the size
  // check.
  if (!tarrow::text::isValidUtf8(input)) throw RequestError(text::kNotUtf8);
  if (input.size() > kMaxInputBytes) throw RequestError(text::kTooLarge);

  const Input request = parse_input(input);
  if (blank(request.command) || request.command.find('\0') != std::string::npos) throw RequestError(text::kBadCommand);
  const std::string cwd = canonical_directory(request.cwd);
  if (request.allowed_rules.size() > 256) throw RequestError(text::kBadAllowedRules);
  for (const auto& rule : request.allowed_rules)
    if (rule.empty() || rule.size() > 128) throw RequestError(text::kBadAllowedRules);
  const RulePermissions permissions(request.allowed_rules);

  tarrow::tolvane::Settings settings;
  settings.blast_radius_enabled = false;
  // Only the rules that can match this command are built; the answer is the
  // same as with every active rule.
  std::vector<tarrow::tolvane::Check> checks = settings.get_active_checks_for(request.command);
  const std::vector<tarrow::tolvane::Check> terminal_rules =
      tarrow::tolvane::records::to_checks(terminal::kTerminalChecks, terminal::kTerminalChecksCount);
  // Every terminal rule id is put on the deny list, so a terminal rule that matches denies the
  // command.
  for (const auto& rule : terminal_rules) settings.denied_rule_ids.push_back(rule.id);
  checks.insert(checks.end(), terminal_rules.begin(), terminal_rules.end());
  // Waived checks are dropped before assessment, so they can neither match nor deny.
  std::erase_if(checks, [&](const tarrow::tolvane::Check& check) { return permissions.permits(check.id); });

  RequestEnvironment env(cwd);
  env.set_git_program(options.git_program);
  tarrow::tolvane::RiskAssessment assessment = tarrow::tolvane::assess_command(request.command, settings, checks, env, settings.agent);

  // Depth starts at 0; each nested shell or eval adds one, up to kLiteralDepthLimit.
  const InspectResult literal = inspect_nested(request.command, 0, permissions);
  if (std::holds_alternative<QuotingError>(literal)) throw RequestError(text::kUnbalancedQuoting);
  if (const auto* found = std::get_if<LiteralFinding>(&literal)) {
    // A literal finding denies even when the library allowed the command, and it is added as a
    // Critical match in group "terminal".
    assessment.allowed = false;
    assessment.risk_level = "Critical";
    assessment.severity = tarrow::tolvane::Severity::Critical;
    assessment.denial_reason = found->message;
    assessment.matched_rules.push_back(
        tarrow::tolvane::MatchedRule{found->rule_id, found->message, tarrow::tolvane::Severity::Critical, "terminal", {}, {}});
  }

  nlohmann::json object = tarrow::tolvane::to_json(assessment);
  // These two keys are added after to_json, so they appear in success lines only.
  object["policy"] = text::kPolicy;
  object["engine"] = options.engine;
  return {tarrow::json::write(object) + "\n", 0};
}

}  // namespace

Options default_options() {
  Options options;
  // For example "tolvane/" followed by the engine id; the end-to-end test expects 40 lowercase hex
  // characters there.
  options.engine = std::string(text::kEnginePrefix) + tarrow::tolvane::kEngineId;
  return options;
}

Outcome run(const std::vector<std::string>& arguments, std::string_view input, const std::string& read_error,
            const Options& options) {
  try {
    return assess(arguments, input, read_error, options);
  } catch (const RequestError& e) {
    return failure(e.what());
  } catch (const tarrow::tolvane::Error& e) {
    return failure(e.what());
  }
}

}  // namespace tarrow::riskwarden
