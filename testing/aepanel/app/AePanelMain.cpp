// The stand-in After Effects panel as a program, for end-to-end tests:
//   aepanel --runtime <mailbox folder> [--mode normal|no-start|silent|wrong-identity|oversized]
//           [--beat-ms N]
// Started through a fake "Adobe After Effects <year>.app" bundle it also
// stands for the After Effects process itself:
//   SIGUSR1          the user presses Stop in the panel: it reports "stopped"
//                    and serves no more, while "After Effects" stays open;
//   SIGTERM, SIGINT  After Effects quits: the panel stops (when it still
//                    serves) and the process exits 0.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "tarrow/testing/AePanel.h"

namespace {
std::atomic<bool> panelStop{false};
std::atomic<bool> quit{false};
void onStop(int) { panelStop.store(true); }
void onQuit(int) {
  quit.store(true);
  panelStop.store(true);
}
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
  struct sigaction stop {};
  stop.sa_handler = onStop;
  sigaction(SIGUSR1, &stop, nullptr);
  struct sigaction end {};
  end.sa_handler = onQuit;
  sigaction(SIGTERM, &end, nullptr);
  sigaction(SIGINT, &end, nullptr);

  tarrow::testing::AePanel panel(runtime);
  std::printf("aepanel serving\n");
  std::fflush(stdout);
  panel.serve(panelStop, m, beatMs);
  while (!quit.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}
