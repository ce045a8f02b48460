// A stand-in for the After Effects panel: it speaks the panel's side of the
// mailbox protocol on a folder (session, heartbeat, claim, response, stop),
// step by step for tests, or as a loop for the stand-in program.
//
// The stand-in "runs" a script line by line:
//   write <text>   appends <text> and a line feed to the output
//   fail <text>    makes the run fail with <text> as its error
//   sleep <ms>     waits that long (a slow script)
//   hang           never answers (a script that never ends)
//   crash          ends the whole process at once, after the claim
// Any other line is copied to the output as it is.
//
// Thread-safety: one thread uses one AePanel at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "tarrow/framewarden/MailboxRecords.h"

namespace tarrow::testing {

class AePanel {
 public:
  explicit AePanel(std::string folder);

  // Reads "session.json"; absent when there is none yet. A new session
  // restarts the heartbeat count.
  std::optional<framewarden::GatewaySession> readSession();
  std::string sessionId();  // the current session's id (reads it when needed)

  // Writes "status.json" through "status.tmp" with the next sequence number.
  void beat(const std::string& phase = "ready");
  // Writes "status.json" through "status.tmp" with exactly these values.
  void writeStatus(const std::string& session, const std::string& phase, std::int64_t seq);
  std::int64_t lastSeq() const { return seq_; }

  // Takes "request.json" by renaming it to "inflight.json"; absent when there
  // was none (or the gateway withdrew it first).
  std::optional<framewarden::ScriptRequest> claim();
  // Writes "response.json" through "response.tmp".
  void respond(const framewarden::ScriptResult& result);
  void respondRaw(const std::string& bytes);
  // Writes a file of the folder directly (for broken panels).
  void writeFile(const std::string& name, const std::string& bytes);
  bool exists(const std::string& name) const;

  // Runs a script the stand-in way (see above).
  struct Run {
    framewarden::ScriptResult result;
    bool hang = false;
  };
  static Run runScript(const framewarden::ScriptRequest& request);

  // What the stand-in program does wrong on purpose.
  enum class Mode { normal, noStart, silent, wrongIdentity, oversized };
  // The program's loop: beats every `beatMs`, claims, runs and answers, until
  // `stop` is set; then writes a "stopped" status.
  void serve(std::atomic<bool>& stop, Mode mode, int beatMs = 500, int pollMs = 20);

  const std::string& folder() const { return folder_; }

 private:
  std::string path(const std::string& name) const { return folder_ + "/" + name; }
  void writeAtomically(const std::string& temp, const std::string& name, const std::string& bytes);

  std::string folder_;
  std::string session_;
  std::int64_t seq_ = 0;
};

}  // namespace tarrow::testing
