/*
 * Builds the JSON permission report for the running process: accessibility and screen-capture
 * status, pid, executable path, and the desktop backend's name, detail and usability. The
 * executable path comes from /proc and is forced into valid UTF-8 so it can be serialised into
 * JSON. The responsible-process entry is added only when responsibleProcess returns a value, and
 * it always returns none here.
 */
#include "tarrow/deskwarden/Permissions.h"

#include <unistd.h>

#include <vector>

#include "tarrow/text/Text.h"

namespace tarrow::deskwarden {

namespace {

// Invalid UTF-8 sequences become U+FFFD, one per offending byte.
std::string repairedUtf8(const std::string& bytes) {
  // Valid input is returned as is. Otherwise the sequence length is guessed from each lead byte
  // and the slice is checked on its own. A continuation byte, a bad slice or a truncated tail
  // becomes one U+FFFD, and scanning resumes at the next byte: "a\xC3(" becomes "a", U+FFFD, "(".
  if (text::isValidUtf8(bytes)) return bytes;
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t length = 1;
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0xF0) length = 4;
    else if (c >= 0xE0) length = 3;
    else if (c >= 0xC0) length = 2;
    if (i + length <= bytes.size() && text::isValidUtf8(std::string_view(bytes).substr(i, length))) {
      out.append(bytes, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

// readlink does not add a terminator and returns -1 on failure, so only n ≥ 1 is used and at most
// 4095 bytes are read. A pid without a readable link yields no value, which report turns into an
// empty string.
std::optional<std::string> Permissions::executablePath(int pid) {
  std::vector<char> buffer(4096, 0);
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  if (n < 1) return std::nullopt;
  return repairedUtf8(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

// Always reports none, so report never adds a "responsible" entry.
std::optional<Permissions::ProcessInfo> Permissions::responsibleProcess() { return std::nullopt; }

nlohmann::json Permissions::report(desktop::DesktopBackend& desktop) {
  nlohmann::json report = nlohmann::json::object();
  report["accessibility"] = desktop.accessibilityTrusted();
  report["screenRecording"] = desktop.screenCaptureGranted();
  int pid = static_cast<int>(::getpid());
  report["pid"] = pid;
  report["executable"] = executablePath(pid).value_or("");
  // Which session backs the report, and why it cannot act when it cannot.
  desktop::BackendInfo info = desktop.info();
  report["desktop"] = {{"backend", info.name}, {"detail", info.detail}, {"usable", info.usable}};
  if (auto responsible = responsibleProcess()) {
    report["responsible"] = {{"pid", responsible->pid}, {"path", responsible->path}};
  }
  return report;
}

}  // namespace tarrow::deskwarden
