// The stand-in After Effects panel as a program, for end-to-end tests:
//   aepanel --runtime <mailbox folder> [--mode normal|no-start|silent|wrong-identity|oversized]
//           [--beat-ms N]
// It serves until SIGTERM or SIGINT, then reports "stopped" and exits 0.
// Started through a fake "Adobe After Effects <year>.app" bundle it also
// stands for the After Effects process itself.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include "tarrow/testing/AePanel.h"

namespace {
std::atomic<bool> stopRequested{false};
void onSignal(int) { stopRequested.store(true); }
}  // namespace

int main(int argc, char** argv) {
  std::string runtime;
  std::string mode = "normal";
  int beatMs = 500;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--runtime") runtime = argv[i + 1];
    else if (option == "--mode") mode = argv[i + 1];
    else if (option == "--beat-ms") beatMs = std::stoi(argv[i + 1]);
  }
  if (runtime.empty()) {
    std::fprintf(stderr, "usage: aepanel --runtime <folder> [--mode M] [--beat-ms N]\n");
    return 2;
  }
  using Mode = tarrow::testing::AePanel::Mode;
  Mode m = mode == "no-start"         ? Mode::noStart
           : mode == "silent"         ? Mode::silent
           : mode == "wrong-identity" ? Mode::wrongIdentity
           : mode == "oversized"      ? Mode::oversized
                                      : Mode::normal;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  tarrow::testing::AePanel panel(runtime);
  std::printf("aepanel serving\n");
  std::fflush(stdout);
  panel.serve(stopRequested, m, beatMs);
  return 0;
}
