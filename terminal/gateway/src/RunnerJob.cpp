/*
 * Runs one command request through a child runner process and turns the runner's line-delimited
 * JSON events on stdout into a single gateway result. The constructor fixes the spawn options.
 * run() spawns the child under the same lock as stop(), writes the request line to its stdin, and
 * loops draining stdout and stderr; each complete stdout line goes to handleLine, which forwards
 * output events and keeps at most one result event. stop() may come from another thread at any
 * time: it records the first reason and sends SIGTERM to the process group, and forceStopIfNeeded
 * escalates to SIGKILL once killAfterSeconds have passed. Each return from run() after a
 * successful spawn goes through finish(), which closes the pipes and reaps the child.
 */
#include "tarrow/terminal/RunnerJob.h"

#include "tarrow/terminal/JsonDocument.h"
#include "tarrow/terminal/ShellwardenTexts.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace tarrow::terminal {
namespace {

class SystemUptimeClock final : public UptimeClock {
 public:
  // CLOCK_BOOTTIME keeps counting while the system is suspended. The result is in seconds; for
  // example, 12 s plus 500000000 ns gives 12.5.
  double now() const override {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }
};

// Upper bound on each poll wait in run(), so deadlines and the kill escalation are rechecked
// roughly every 50 ms even when the pipes are silent.
constexpr int pollMilliseconds = 50;
// With 16384-byte reads, one drain takes at most 256 KiB from a stream per pass, so a busy stdout
// cannot keep stderr and the deadline checks waiting.
constexpr int readsPerDrain = 16;
constexpr std::size_t readSize = 16384;

}  // namespace

// One process-wide instance, created on the first call, is shared by every job built without its
// own clock.
std::shared_ptr<const UptimeClock> systemUptimeClock() {
  static const auto clock = std::make_shared<const SystemUptimeClock>();
  return clock;
}

// Maps the recorded stop reason to the failure returned to the caller. A cancellation reports
// status 200 rather than an error, and only the watchdog case passes the extra true flag. The
// final return covers values outside the listed enumerators.
GatewayResult resultOf(StopReason reason) {
  switch (reason) {
    case StopReason::shutdown: return GatewayResult::failure(503, texts::stopping);
    case StopReason::cancelled: return GatewayResult::failure(200, texts::cancelled);
    case StopReason::watchdog: return GatewayResult::failure(504, texts::watchdog, true);
    case StopReason::invalidProtocol: return GatewayResult::failure(502, texts::invalidProtocol);
    case StopReason::inputFailure: return GatewayResult::failure(502, texts::inputFailed);
  }
  return GatewayResult::failure(502, texts::invalidProtocol);
}

// A null clock falls back to the shared system clock. The runner path and policy path become
// arguments, the environment is set to a fixed PATH and locale, and all three stdio streams are
// pipes. The child leads a new process group, so signalGroup also reaches whatever the runner
// starts.
RunnerJob::RunnerJob(const TerminalConfiguration& configuration, std::shared_ptr<const UptimeClock> clock,
                     Hooks hooks)
    : clock_(clock ? std::move(clock) : systemUptimeClock()), hooks_(std::move(hooks)) {
  spawnOptions_.program = configuration.nodePath;
  spawnOptions_.arguments = {configuration.runnerPath, "--policy", configuration.policyPath};
  spawnOptions_.environment =
      std::vector<std::string>{"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8"};
  spawnOptions_.standardInput = posix::StdioMode::Pipe;
  spawnOptions_.standardOutput = posix::StdioMode::Pipe;
  spawnOptions_.standardError = posix::StdioMode::Pipe;
  spawnOptions_.newProcessGroup = true;
}

// Only the first call counts. Later calls, with any reason, return at once, so the reported reason
// and stopTime_ (which starts the kill countdown) both come from the first stop. Before spawn,
// only the reason is recorded, and run() then returns it without starting anything.
void RunnerJob::stop(StopReason reason) {
  std::lock_guard guard(lock_);
  if (stopReason_) return;
  stopReason_ = reason;
  stopTime_ = clock_->now();
  if (process_ && !process_->hasExited()) {
    process_->signalGroup(SIGTERM);
    if (hooks_.signaled) hooks_.signaled(SIGTERM);
  }
}

std::optional<StopReason> RunnerJob::currentStopReason() {
  std::lock_guard guard(lock_);
  return stopReason_;
}

// Returns nothing until killAfterSeconds have passed since the first stop. After that it returns
// the stop reason on every call, and it sends SIGKILL to the group at most once, skipping the
// signal if the child has already exited. run() takes a returned reason as the cue to wait for the
// exit and give up.
std::optional<StopReason> RunnerJob::forceStopIfNeeded() {
  std::lock_guard guard(lock_);
  if (!stopTime_ || clock_->now() - *stopTime_ < killAfterSeconds) return std::nullopt;
  if (process_ && !sentKill_ && !process_->hasExited()) {
    process_->signalGroup(SIGKILL);
    sentKill_ = true;
    if (hooks_.signaled) hooks_.signaled(SIGKILL);
  }
  return stopReason_;
}

// Reads the non-blocking fd until it would block, reaches end of file or an error (both mark it
// closed), or has done 16 reads. An EINTR retry still uses one of the 16. Bytes beyond limit are
// dropped and flagged as overflow. For example, with limit 100 and 90 bytes held, a 30-byte read
// appends 10 and sets overflow; readAnything is set even then.
RunnerJob::Drain RunnerJob::drain(posix::UniqueFd& fd, bool& closed, std::string& buffer, std::size_t limit) {
  Drain outcome;
  if (closed) return outcome;
  char scratch[readSize];
  for (int i = 0; i < readsPerDrain; ++i) {
    ssize_t n = ::read(fd.get(), scratch, sizeof scratch);
    if (n == 0) {
      closed = true;
      break;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      closed = true;
      break;
    }
    std::size_t room = buffer.size() < limit ? limit - buffer.size() : 0;
    std::size_t take = std::min(room, static_cast<std::size_t>(n));
    buffer.append(scratch, take);
    if (take < static_cast<std::size_t>(n)) outcome.overflow = true;
    outcome.readAnything = true;
  }
  return outcome;
}

// Each stdout line must be a JSON object with a string "event". An "output" event needs a stream
// of "stdout" or "stderr" and string data, and it goes to onOutput. A "result" event needs an
// object that fromRunner accepts, and it is stored in accepted. Anything else, including any line
// after a result, calls stop(invalidProtocol) rather than throwing, so the loop winds down through
// the normal stop path.
void RunnerJob::handleLine(std::string_view line, const OutputCallback& onOutput,
                           std::optional<GatewayResult>& accepted) {
  auto invalid = [&] { stop(StopReason::invalidProtocol); };
  nlohmann::json value = parseJsonValue(line);
  if (value.is_discarded() || !value.is_object()) return invalid();
  if (accepted) return invalid();
  auto event = value.find("event");
  if (event == value.end() || !event->is_string()) return invalid();
  const auto& name = event->get_ref<const std::string&>();
  if (name == "output") {
    auto stream = value.find("stream");
    auto data = value.find("data");
    if (stream == value.end() || !stream->is_string() || data == value.end() || !data->is_string())
      return invalid();
    const auto& streamName = stream->get_ref<const std::string&>();
    if (streamName != "stdout" && streamName != "stderr") return invalid();
    if (onOutput) onOutput(streamName, data->get_ref<const std::string&>());
    return;
  }
  if (name == "result") {
    auto result = value.find("result");
    if (result == value.end() || !result->is_object()) return invalid();
    auto gatewayResult = GatewayResult::fromRunner(std::move(*result));
    if (!gatewayResult) return invalid();
    accepted = std::move(gatewayResult);
    return;
  }
  invalid();
}

// Holds the lock so cleanup cannot interleave with stop(). All three pipes are closed before the
// child is reaped, and the given result passes through unchanged.
GatewayResult RunnerJob::finish(GatewayResult result) {
  std::lock_guard guard(lock_);
  if (process_) {
    // A stopped run leaves nothing of its group behind: whatever ignored the
    // SIGTERM (a command the runner started, say) ends with it.
    if (stopReason_) process_->signalGroup(SIGKILL);
    process_->standardInput().reset();
    process_->standardOutput().reset();
    process_->standardError().reset();
    process_->reap();
  }
  return result;
}

// Returns only after the runner has ended. A recorded stop reason outranks anything the runner
// reported. Without one, leftover bytes with no line feed, or a missing result event, give a 502;
// otherwise the accepted result is returned. onOutput runs on this thread.
GatewayResult RunnerJob::run(const RunnerRequest& request, const OutputCallback& onOutput) {
  // Launch, exclusive with stop(): either the stop came first and nothing
  // starts, or the process exists and a stop signals it.
  {
    std::unique_lock guard(lock_);
    if (stopReason_) return resultOf(*stopReason_);
    try {
      process_.emplace(posix::ChildProcess::spawn(spawnOptions_));
    } catch (const posix::SpawnError& e) {
      // process_ stays empty on a spawn failure, so no cleanup is needed; the spawn error text is
      // appended to the message.
      return GatewayResult::failure(502, std::string(texts::failedToStart) + e.what());
    }
  }
  if (hooks_.started) hooks_.started(process_->pid());
  posix::ChildProcess& process = *process_;
  posix::UniqueFd& input = process.standardInput();
  posix::UniqueFd& output = process.standardOutput();
  posix::UniqueFd& errors = process.standardError();
  // Non-blocking pipes let this one thread alternate between writing the request and reading
  // output. A blocking write could wait forever on a child that is itself blocked on a full
  // stdout.
  posix::setNonBlocking(input.get());
  posix::setNonBlocking(output.get());
  posix::setNonBlocking(errors.get());

  const std::string line = request.line();
  std::size_t written = 0;
  std::optional<double> deadline;
  // A timeout_ms of 0 means no watchdog at all. Otherwise the deadline is the timeout plus
  // watchdogGraceSeconds, which leaves room beyond the timeout_ms the runner receives in its
  // request line. For example, 5000 ms with grace g gives now + 5 + g seconds.
  if (request.timeout_ms >= 1)
    deadline = clock_->now() + static_cast<double>(request.timeout_ms) / 1000.0 + watchdogGraceSeconds;

  std::string pending, errorBuffer;
  std::size_t scanned = 0;  // bytes of `pending` known to hold no line feed
  bool inputDone = false, outputClosed = false, errorClosed = false;
  // Holds the single result event; a second one is a protocol failure.
  std::optional<GatewayResult> accepted;

  for (;;) {
    // A watchdog stop lands within about one poll interval of the deadline; repeating it each pass
    // is harmless because stop() ignores later calls.
    if (deadline && clock_->now() >= *deadline) stop(StopReason::watchdog);

    // Once the kill grace has run out, waits in 1-second slices, with no limit, until the child
    // exits, and returns the stop reason whatever the child printed.
    if (auto reason = forceStopIfNeeded()) {
      while (!process.waitFor(std::chrono::milliseconds(1000))) {
      }
      return finish(resultOf(*reason));
    }

    // Writes as much of the line as the pipe accepts on each pass; a write error other than
    // EAGAIN, EWOULDBLOCK or EINTR stops the run. Stdin is closed, which gives the runner end of
    // file, once the whole line is sent or as soon as any stop is recorded.
    if (!inputDone) {
      ssize_t n = ::write(input.get(), line.data() + written, line.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) stop(StopReason::inputFailure);
      if (written == line.size() || currentStopReason()) {
        input.reset();
        inputDone = true;
      }
    }

    // Whether the runner had already ended before this pass read: only a pass
    // that reads after the exit has seen everything it wrote.
    const bool exitedBeforeRead = process.hasExited();
    Drain out = drain(output, outputClosed, pending, maxPendingStdout);
    Drain err = drain(errors, errorClosed, errorBuffer, maxHeldStderr);
    // Only a stdout overflow stops the run, because it means a line longer than maxPendingStdout;
    // extra stderr bytes are simply dropped.
    if (out.overflow) stop(StopReason::invalidProtocol);

    std::size_t consumed = 0;
    // The search starts past scanned, so bytes already checked are not scanned again. For example,
    // pending "ab" (scanned 2) plus the new bytes "c\nd" searches from 2, finds the feed at 3,
    // handles "abc", erases 4 bytes, and leaves "d" with scanned 1.
    for (;;) {
      std::size_t feed = pending.find('\n', std::max(scanned, consumed));
      if (feed == std::string::npos) break;
      handleLine(std::string_view(pending).substr(consumed, feed - consumed), onOutput, accepted);
      consumed = feed + 1;
    }
    if (consumed) pending.erase(0, consumed);
    scanned = pending.size();

    if (hooks_.drained) hooks_.drained();
    const bool running = !process.hasExited();
    // The loop continues while the child runs, while the last pass read anything, or when the exit
    // came after this pass began reading. An exited child with nothing read and no earlier exit
    // gets one immediate extra drain. The loop ends only after a pass that began after the exit
    // and read nothing.
    if (running || out.readAnything || err.readAnything || !exitedBeforeRead) {
      if (!running && !out.readAnything && !err.readAnything) continue;  // read once more right away
      pollfd fds[4];
      nfds_t count = 0;
      // The exit wakes the wait too, so that a finished runner is not left
      // waiting out the poll time once its pipes have closed.
      if (running && process.exitDescriptor() >= 0) fds[count++] = pollfd{process.exitDescriptor(), POLLIN, 0};
      if (!inputDone) fds[count++] = pollfd{input.get(), POLLOUT, 0};
      if (!outputClosed) fds[count++] = pollfd{output.get(), POLLIN, 0};
      if (!errorClosed) fds[count++] = pollfd{errors.get(), POLLIN, 0};
      ::poll(fds, count, pollMilliseconds);
      continue;
    }
    break;
  }

  // A stop recorded at any point, even after a result was accepted, decides the outcome.
  if (auto reason = currentStopReason()) return finish(resultOf(*reason));
  // Unterminated trailing output or a missing result counts as incomplete, and the message carries
  // the child's termination status.
  if (!pending.empty() || !accepted) {
    posix::ExitStatus status = [&] {
      std::lock_guard guard(lock_);
      return process.reap();
    }();
    return finish(GatewayResult::failure(
        502, std::string(texts::incompletePrefix) + std::to_string(status.terminationStatus()) + ")"));
  }
  return finish(std::move(*accepted));
}

}  // namespace tarrow::terminal
