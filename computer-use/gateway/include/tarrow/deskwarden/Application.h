// Deskwarden's HTTP service and process entry. The service is the loopback
// frame (request guard first, not-found catch-alls) with GET / and GET
// /health, which answer at once from the supervisor's state, and POST /,
// which hands each action to the controller in its turn.
//
// Thread-safety: build and configure on one thread; run() blocks until a
// graceful stop; stop() is safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tarrow/deskwarden/Configuration.h"
#include "tarrow/deskwarden/Controller.h"
#include "tarrow/deskwarden/Supervisor.h"
#include "tarrow/http/Server.h"
#include "tarrow/loopback/LoopbackFrame.h"

namespace tarrow::deskwarden {

class Application {
 public:
  static constexpr std::size_t kBodyLimit = 65536;

  // `settings` carries the tunables the frame leaves open (threads, signals).
  Application(const Configuration& configuration, Controller::Services services,
              http::ServerConfig settings = defaultSettings());

  static http::ServerConfig defaultSettings();

  // Runs on the main loop once the service accepts connections, after the
  // supervisor was started; prints the banner line unless replaced.
  std::function<void(const std::string&)> banner;

  // Throws http::BindError when the port cannot be bound.
  void run();
  void stop();
  Controller& controller() { return controller_; }

 private:
  Configuration configuration_;
  Controller::Services services_;
  Controller controller_;
  loopback::LoopbackFrame frame_;
};

// The program: command line, --diagnose, or the service on the main loop.
int deskwardenMain(int argc, char** argv);

}  // namespace tarrow::deskwarden
