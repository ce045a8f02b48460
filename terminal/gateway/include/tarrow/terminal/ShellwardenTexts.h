// Every text Shellwarden shows to an agent or on its command line, in one
// place so that they can be read side by side. Shellwarden speaks English.
#pragma once

namespace tarrow::terminal::texts {

// Command line and policy file.
inline constexpr const char* invalidArgument = "invalid or duplicate argument: ";
inline constexpr const char* usage =
    "required: --listen-port 1024...65535 --node /absolute/node --runner /absolute/runner --policy "
    "/absolute/policy.json";
inline constexpr const char* fileAccess = "node must be executable; runner and policy must be readable";
inline constexpr const char* policyTooLarge = "policy exceeds 1 MiB";
inline constexpr const char* workspaceNotAbsolute = "policy.workspace must be an absolute path";
inline constexpr const char* workspaceMissing = "policy.workspace must be an existing directory";
inline constexpr const char* workspacesInvalid =
    "policy.workspaces must be absolute paths that include policy.workspace";
inline constexpr const char* homesInvalid = "policy.homes must map policy.workspace to its private home";
inline constexpr const char* startupLinePrefix = "shellwarden http://127.0.0.1:";

// Request contract.
inline constexpr const char* invalidRequestPrefix = "invalid request: ";
inline constexpr const char* badCommand =
    "command must be a nonempty string of at most 32 KiB; unknown fields are not accepted";
inline constexpr const char* badFormulae =
    "formulae must list 1...20 homebrew/core formula names such as \"cmake\" or \"python@3.12\"; casks, "
    "taps and options are not accepted";
inline constexpr const char* badCwd = "cwd must be an absolute path string";
inline constexpr const char* integerMiddle = " must be an integer in ";
inline constexpr const char* contentType = "Content-Type must be application/json";
inline constexpr const char* bodyTooLarge = "request body exceeds 64 KiB or could not be read";
inline constexpr const char* brewMissing = "Homebrew is not installed; ask the user to install it in Tarrow";
inline constexpr const char* brewOff = "Homebrew installs are turned off; ask the user to allow them in Tarrow";
inline constexpr const char* taskNotFound = "task not found";
inline constexpr const char* notFound = "not found";
inline constexpr const char* topLevelNotContainer = "JSON text did not start with array or object";

// Backend.
inline constexpr const char* stopping = "gateway is stopping";
inline constexpr const char* taskLimit = "terminal has reached its 4-task limit; cancel or wait for an active task";

// Runner job.
inline constexpr const char* cancelled = "task cancelled";
inline constexpr const char* watchdog = "runner watchdog timeout";
inline constexpr const char* invalidProtocol = "runner returned invalid or oversized NDJSON";
inline constexpr const char* inputFailed = "runner input failed";
inline constexpr const char* failedToStart = "runner failed to start: ";
inline constexpr const char* incompletePrefix = "runner returned incomplete NDJSON (process exit ";

// Task list.
inline constexpr const char* retention = "memory_only_until_gateway_stops";

}  // namespace tarrow::terminal::texts
