/*
 * Probes the machine for a fixed set of developer tools and an ssh-agent by running one generated
 * shell script through a RunnerJob on a worker thread, and keeps the parsed answer for health
 * reports. probe() registers the job in running_ and starts it on probes_. When the job returns,
 * the worker unregisters it and passes the GatewayResult to apply(), which updates sandbox_,
 * found_, sshAgent_ and status_ under lock_. health() reads the same fields under that lock. The
 * destructor sets closing_ before stopping jobs, so probes that finish afterwards skip apply().
 */
#include "tarrow/terminal/ToolInventory.h"

#include "tarrow/terminal/JsonDocument.h"
#include "tarrow/text/SignedInteger.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tarrow::terminal {
namespace {

// The script loops over these names in this order, and parse() accepts no other tool names, so a
// name added here is both probed and reported.
const char* const toolNames[] = {"git", "clang", "swift", "make", "python3", "node", "npm", "cargo", "go", "brew"};

// Splits text into non-empty lines, and each line into at most three fields at its first two tabs,
// so a version text that contains tabs stays whole in the third field. "git\t/usr/bin/git\tgit
// version 2" gives three fields, "go\t\t" gives "go", "" and "", and a line without a tab gives
// one field. The views point into text, so text must outlive the result.
std::vector<std::vector<std::string_view>> linesOfFields(std::string_view text) {
  std::vector<std::vector<std::string_view>> lines;
  std::size_t start = 0;
  // The `<=` also visits the piece after the last newline. For text ending in '\n' that piece is
  // empty and is skipped.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty()) {
      std::vector<std::string_view> fields;
      std::size_t from = 0;
      for (int split = 0; split < 2; ++split) {
        std::size_t tab = line.find('\t', from);
        if (tab == std::string_view::npos) break;
        fields.push_back(line.substr(from, tab - from));
        from = tab + 1;
      }
      fields.push_back(line.substr(from));
      lines.push_back(std::move(fields));
    }
    start = end + 1;
  }
  return lines;
}

}  // namespace

// closing_ is set and the jobs are stopped under the lock, so a worker that finishes later sees
// closing_ and returns before apply(). The wait runs outside the lock because every worker takes
// lock_ to unregister its job.
ToolInventory::~ToolInventory() {
  {
    std::lock_guard guard(lock_);
    closing_ = true;
    for (const auto& job : running_) job->stop(StopReason::shutdown);
  }
  probes_.waitIdle(std::chrono::hours(1));
}

// The script is built once. For each tool it prints the name, the path and the first line of the
// version output. A tool that is missing or whose version command fails prints the name and two
// empty fields, which parse() treats as absent. go is asked with "version", the others with
// "--version". The ssh-agent line appears only when SSH_AUTH_SOCK is set. It carries ssh-add's
// exit code, plus the key count when that code is 0.
const std::string& ToolInventory::script() {
  static const std::string text = [] {
    std::string s = "for t in ";
    for (std::size_t i = 0; i < std::size(toolNames); ++i) s += (i ? " " : "") + std::string(toolNames[i]);
    s += R"(; do
  p=$(command -v "$t") || { printf '%s\t\t\n' "$t"; continue; }
  if [ "$t" = go ]; then out=$("$t" version 2>&1 </dev/null); else out=$("$t" --version 2>&1 </dev/null); fi \
    || { printf '%s\t\t\n' "$t"; continue; }
  printf '%s\t%s\t%s\n' "$t" "$p" "${out%%$'\n'*}"
done
if [ -n "${SSH_AUTH_SOCK:-}" ]; then
  keys=$(ssh-add -l 2>/dev/null </dev/null); code=$?
  [ "$code" = 0 ] && count=$(printf '%s\n' "$keys" | wc -l | tr -d ' ') || count=0
  printf 'ssh-agent\t%s\t%s\n' "$code" "$count"
fi)";
    return s;
  }();
  return text;
}

// Every known tool starts as null so the reply always has the same keys. A line replaces that
// value only if it has exactly three fields, a non-empty path and a known name, and for repeated
// lines the last one wins. The ssh-agent line is skipped here because its name is not a tool.
nlohmann::json ToolInventory::parse(std::string_view output) {
  nlohmann::json tools = nlohmann::json::object();
  for (const char* name : toolNames) tools[name] = nullptr;
  for (const auto& fields : linesOfFields(output)) {
    if (fields.size() != 3 || fields[1].empty() || !tools.contains(std::string(fields[0]))) continue;
    tools[std::string(fields[0])] = {{"path", std::string(fields[1])}, {"version", std::string(fields[2])}};
  }
  return tools;
}

// Uses the first ssh-agent line whose status parses as an integer, and returns null when there is
// none, for example when SSH_AUTH_SOCK was unset. Status 2 counts as unreachable and any other
// status as reachable. Keys are counted only for status 0, so "ssh-agent\t1\t0" gives reachable
// true with 0 keys.
nlohmann::json ToolInventory::parseSSHAgent(std::string_view output) {
  for (const auto& fields : linesOfFields(output)) {
    if (fields.size() != 3 || fields[0] != "ssh-agent") continue;
    auto status = text::parseSignedInteger(fields[1]);
    if (!status) continue;
    std::int64_t keys = 0;
    if (*status == 0) keys = text::parseSignedInteger(fields[2]).value_or(0);
    return {{"reachable", *status != 2}, {"keys", keys}};
  }
  return nullptr;
}

void ToolInventory::apply(const GatewayResult& result) {
  const ResultBody& body = result.data;
  std::lock_guard guard(lock_);
  // A probe counts as a success only with HTTP 200 and an exit code that is numerically zero.
  bool success = result.status == 200 && isNumberWithIntegerValueZero(body.exitCode);
  // The runner says in every result whether it could confine the command;
  // where it cannot, its error names what the machine lacks.
  auto sandbox = body.furtherKeys.find("sandbox");
  if (sandbox != body.furtherKeys.end() && sandbox->is_string()) {
    sandbox_ = {{"status", *sandbox}, {"error", nullptr}};
    if (*sandbox == "unavailable" && body.error) sandbox_["error"] = *body.error;
  } else if (sandbox_["status"] == "probing") {
    sandbox_ = {{"status", "unknown"}, {"error", nullptr}};
  }
  if (success) {
    found_ = parse(body.stdoutText);
    sshAgent_ = parseSSHAgent(body.stdoutText);
    status_ = "ready";
  } else if (status_ != "ready") {
    status_ = "unavailable";
  }
}

void ToolInventory::probe(const TerminalConfiguration& configuration) {
  auto job = std::make_shared<RunnerJob>(configuration);
  {
    std::lock_guard guard(lock_);
    // Once the destructor has begun, no new job is registered or started.
    if (closing_) return;
    running_.insert(job);
  }
  RunnerRequest request;
  request.command = script();
  request.cwd = configuration.workspace;
  request.timeout_ms = 30000;
  request.max_output_bytes = 65536;
  request.stream = true;
  probes_.start([this, job, request = std::move(request)] {
    // The streaming callback ignores output chunks, because only the final stdout is parsed.
    GatewayResult result = job->run(request, [](const std::string&, const std::string&) {});
    {
      std::lock_guard guard(lock_);
      running_.erase(job);
      if (closing_) return;
    }
    apply(result);
  });
}

// tools and ssh_agent stay null until some probe has succeeded, even if found_ holds older data.
nlohmann::json ToolInventory::health() {
  std::lock_guard guard(lock_);
  bool ready = status_ == "ready";
  return {{"sandbox", sandbox_},
          {"tools_status", status_},
          {"tools", ready ? found_ : nlohmann::json(nullptr)},
          {"ssh_agent", ready ? sshAgent_ : nlohmann::json(nullptr)}};
}

}  // namespace tarrow::terminal
