// Every text riskwarden writes, in one place.
#pragma once

namespace tarrow::riskwarden::text {

// Refused whenever the program gets any command-line argument, even when standard input holds
// valid JSON.
inline constexpr char kNoArguments[] = "expected JSON on stdin, no arguments";
inline constexpr char kNotUtf8[] = "stream did not contain valid UTF-8";
// Matches kMaxInputBytes, which is 65536 bytes.
inline constexpr char kTooLarge[] = "input exceeds 64 KiB";
inline constexpr char kBadCommand[] = "command must be nonempty and contain no NUL";
inline constexpr char kCwdNotAbsolute[] = "cwd must be absolute";
inline constexpr char kNulInPath[] = "file name contained an unexpected NUL byte";
inline constexpr char kCwdNotDirectory[] = "cwd must be a directory";
// Used for more than 256 entries, or for any entry that is empty or longer than 128 bytes.
inline constexpr char kBadAllowedRules[] = "allowed_rules must contain at most 256 ids of 1\u2013128 bytes";
// Reported when the literal inspector returns QuotingError.
inline constexpr char kUnbalancedQuoting[] = "Unbalanced shell quoting";
// Thrown by every policy file read, so no rule can load a policy from disk.
inline constexpr char kPolicyReadsDisabled[] = "policy file reads disabled";
// Added as "policy" to every successful assessment line.
inline constexpr char kPolicy[] = "terminal-v1";
// Joined with the library's build identifier to form the "engine" value.
inline constexpr char kEnginePrefix[] = "tolvane/";

inline constexpr char kLiteralRmId[] = "terminal:literal-rm-recursive-or-force";
inline constexpr char kLiteralRmMessage[] = "Recursive or forced removal is blocked, including quoted flags.";
inline constexpr char kLiteralFindId[] = "terminal:literal-find-delete";
inline constexpr char kLiteralFindMessage[] = "find -delete is blocked, including quoted arguments.";
inline constexpr char kLiteralGitId[] = "terminal:literal-git-reset-hard";
inline constexpr char kLiteralGitMessage[] = "git reset --hard is blocked, including quoted arguments.";
// permits always refuses this id, so allowed_rules can never waive the depth limit.
inline constexpr char kLiteralDepthId[] = "terminal:literal-shell-depth";
inline constexpr char kLiteralDepthMessage[] = "Nested shell command exceeds the inspection depth limit.";

}  // namespace tarrow::riskwarden::text
