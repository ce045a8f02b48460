/*
 * Plays the After Effects panel's half of a file mailbox in one folder: it reads the gateway's
 * session record, publishes heartbeat status, claims requests by renaming them, runs their scripts
 * in a small line language and publishes the results. Every file the gateway reads is first
 * written under a temporary name and then renamed into place. readSession runs before each beat so
 * that a new session restarts the sequence. On each poll, serve calls readSession, beat, claim,
 * runScript and respond in that order.
 */
#include "tarrow/testing/AePanel.h"

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace tarrow::testing {

using framewarden::GatewaySession;
using framewarden::ScriptRequest;
using framewarden::ScriptResult;

namespace {

// Returns the whole file as bytes, or nullopt when it cannot be opened, which is how an absent
// mailbox file reads.
std::optional<std::string> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Creates or truncates the file with mode 0600 and loops until every byte is out, since write may
// take only part; an interrupted write is retried, while an error or a zero-byte write closes the
// descriptor and throws.
void writeWhole(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("panel cannot write " + path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("panel cannot write " + path);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// The panel's side of the record format, written from the file format itself
// rather than borrowed from the gateway, so that a key the gateway misnames or
// mistypes fails end to end. Missing keys and wrong types throw.
using nlohmann::json;

// The panel's own limit on a result's output, in UTF-16 code units.
constexpr std::size_t maxStdoutUnits = 131072;

// A syntax error throws from json::parse, and valid JSON that is not an object is refused too.
json parseObject(const std::string& bytes) {
  json value = json::parse(bytes);
  if (!value.is_object()) throw std::runtime_error("record is not an object");
  return value;
}

// Checks each key's type strictly before converting, so a string "3" under an integer key throws
// instead of being coerced; a missing key throws from at().
template <class T>
T member(const json& object, const char* key) {
  const json& value = object.at(key);
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) throw std::runtime_error(std::string(key) + " is not a boolean");
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) throw std::runtime_error(std::string(key) + " is not a string");
  } else {
    if (!value.is_number_integer()) throw std::runtime_error(std::string(key) + " is not an integer");
    // An integer above INT64_MAX, such as 9223372036854775808, parses as unsigned and would wrap
    // when read as std::int64_t, so it is refused here.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t{INT64_MAX})
      throw std::runtime_error(std::string(key) + " is out of range");
  }
  return value.get<T>();
}

GatewaySession decodeSession(const std::string& bytes) {
  json object = parseObject(bytes);
  GatewaySession session;
  session.protocolVersion = member<std::int64_t>(object, "protocolVersion");
  session.gatewaySession = member<std::string>(object, "gatewaySession");
  session.enabled = member<bool>(object, "enabled");
  session.stoppedSeq = member<std::int64_t>(object, "stoppedSeq");
  return session;
}

framewarden::ConnectorStatus decodeStatus(const std::string& bytes) {
  json object = parseObject(bytes);
  return {member<std::string>(object, "gatewaySession"), member<std::string>(object, "phase"),
          member<std::int64_t>(object, "heartbeatSeq")};
}

std::string encodeStatus(const std::string& session, const std::string& phase, std::int64_t seq) {
  return json{{"gatewaySession", session}, {"phase", phase}, {"heartbeatSeq", seq}}.dump();
}

ScriptRequest decodeRequest(const std::string& bytes) {
  json object = parseObject(bytes);
  ScriptRequest request;
  request.protocolVersion = member<std::int64_t>(object, "protocolVersion");
  request.gatewaySession = member<std::string>(object, "gatewaySession");
  request.requestId = member<std::string>(object, "requestId");
  request.code = member<std::string>(object, "code");
  return request;
}

// "error" is added only when the result carries one, so a run without an error has no such key.
std::string encodeResult(const ScriptResult& result) {
  json object{{"gatewaySession", result.gatewaySession},
              {"requestId", result.requestId},
              {"ok", result.ok},
              {"stdout", result.stdoutText},
              {"truncated", result.truncated}};
  if (result.error) object["error"] = *result.error;
  return object.dump();
}

}  // namespace

AePanel::AePanel(std::string folder) : folder_(std::move(folder)) {}

// An absent or undecodable session.json gives nullopt without touching the cached session id or
// sequence, so the panel keeps its previous state.
std::optional<GatewaySession> AePanel::readSession() {
  auto bytes = slurp(path("session.json"));
  if (!bytes) return std::nullopt;
  GatewaySession session;
  try {
    session = decodeSession(*bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The sequence restarts only when the session id changes; rereading the same session keeps
  // counting.
  if (session.gatewaySession != session_) {
    session_ = session.gatewaySession;
    seq_ = 0;
    // A panel restarted within a running session goes on from its last beat.
    if (auto status = slurp(path("status.json"))) {
      try {
        auto last = decodeStatus(*status);
        // Example: status.json holds this session with heartbeatSeq 7, so seq_ becomes 7 and the
        // next beat writes 8 instead of 1. A status from another session, or a broken one, leaves
        // seq_ at 0.
        if (last.gatewaySession == session_ && last.heartbeatSeq > 0) seq_ = last.heartbeatSeq;
      } catch (const std::exception&) {
      }
    }
  }
  return session;
}

// When session.json is missing or broken, this returns the id last seen.
std::string AePanel::sessionId() {
  readSession();
  return session_;
}

// The rename replaces the target in one step, so a reader sees either the previous complete file
// or the new one, never a partly written file; this relies on the temporary sitting in the same
// folder.
void AePanel::writeAtomically(const std::string& temp, const std::string& name, const std::string& bytes) {
  writeWhole(path(temp), bytes);
  if (::rename(path(temp).c_str(), path(name).c_str()) != 0) {
    throw std::runtime_error("panel cannot publish " + name);
  }
}

void AePanel::beat(const std::string& phase) {
  // Reading the session first lets a new session reset seq_ before the increment, so its first
  // beat carries 1.
  readSession();
  writeStatus(session_, phase, ++seq_);
}

void AePanel::writeStatus(const std::string& session, const std::string& phase, std::int64_t seq) {
  writeAtomically("status.tmp", "status.json", encodeStatus(session, phase, seq));
}

std::optional<ScriptRequest> AePanel::claim() {
  // The rename is the claim: when the gateway withdrew the request first, it fails and nothing runs.
  if (::rename(path("request.json").c_str(), path("inflight.json").c_str()) != 0) return std::nullopt;
  // When reading or decoding fails after the rename, inflight.json stays in place and the result
  // is nullopt.
  auto bytes = slurp(path("inflight.json"));
  if (!bytes) return std::nullopt;
  try {
    return decodeRequest(*bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void AePanel::respond(const ScriptResult& result) { respondRaw(encodeResult(result)); }

void AePanel::respondRaw(const std::string& bytes) { writeAtomically("response.tmp", "response.json", bytes); }

void AePanel::writeFile(const std::string& name, const std::string& bytes) { writeWhole(path(name), bytes); }

// lstat does not follow symbolic links, so a link counts as present even when its target is
// missing.
bool AePanel::exists(const std::string& name) const {
  struct stat st {};
  return ::lstat(path(name).c_str(), &st) == 0;
}

// Starts as a success with no error. Lines run in order, so output written before a "fail" line is
// kept, and a later "fail" replaces an earlier error.
AePanel::Run AePanel::runScript(const ScriptRequest& request) {
  Run run;
  run.result.gatewaySession = request.gatewaySession;
  run.result.requestId = request.requestId;
  run.result.ok = true;
  std::istringstream lines(request.code);
  std::string line;
  while (std::getline(lines, line)) {
    // A match at position 0 is a prefix test: "write hi" appends "hi" and a line feed.
    if (line.rfind("write ", 0) == 0) {
      run.result.stdoutText += line.substr(6) + "\n";
    } else if (line.rfind("fail ", 0) == 0) {
      run.result.ok = false;
      run.result.error = line.substr(5);
    } else if (line.rfind("sleep ", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(line.substr(6))));
    } else if (line == "hang") {
      // Stops at once: later lines never run, and the caller must not answer.
      run.hang = true;
      return run;
    } else if (line == "crash") {
      // SIGKILL skips exit-time flushing, so buffered standard I/O is flushed first.
      std::fflush(nullptr);
      ::kill(::getpid(), SIGKILL);
    } else {
      // Copied without an added line feed, so lines "a" then "b" give "ab".
      run.result.stdoutText += line;
    }
  }
  return run;
}

void AePanel::serve(std::atomic<bool>& stop, Mode mode, int beatMs, int pollMs) {
  using Clock = std::chrono::steady_clock;
  // Starting an hour in the past makes the first pass with an enabled session beat immediately.
  auto lastBeat = Clock::now() - std::chrono::hours(1);
  std::string beatSession;
  // Once a hanging script has been claimed, no further request is claimed for the rest of the
  // loop, though heartbeats go on.
  bool hanging = false;
  while (!stop.load()) {
    auto session = readSession();
    // noStart never beats or claims, and a disabled or absent session pauses both.
    if (session && session->enabled && mode != Mode::noStart) {
      // Beats when the session changes or beatMs has passed; with the defaults of 500 and 20, that
      // is about once every 25 passes.
      if (beatSession != session_ || Clock::now() - lastBeat >= std::chrono::milliseconds(beatMs)) {
        beat("ready");
        beatSession = session_;
        lastBeat = Clock::now();
      }
      if (mode != Mode::silent && !hanging) {
        if (auto request = claim()) {
          Run run = runScript(*request);
          if (run.hang) {
            hanging = true;
          } else {
            // wrongIdentity answers with a fixed request id in place of the claimed one.
            if (mode == Mode::wrongIdentity) run.result.requestId = "00000000-0000-0000-0000-000000000000";
            // 131073 copies of 'x', each one UTF-16 code unit, make the output exactly one unit
            // over the panel's limit.
            if (mode == Mode::oversized) run.result.stdoutText.assign(maxStdoutUnits + 1, 'x');
            respond(run.result);
          }
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  // The final "stopped" beat is written only when a session is readable and the mode ever beats.
  if (readSession() && mode != Mode::noStart) beat("stopped");
}

}  // namespace tarrow::testing
