#include "tarrow/deskwarden/Application.h"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "tarrow/deskwarden/Permissions.h"
#include "tarrow/deskwarden/Texts.h"
#include "tarrow/deskwarden/DesktopChoice.h"
#include "tarrow/desktop/X11Desktop.h"
#include "tarrow/image/ImageEngine.h"
#include "tarrow/json/Read.h"
#include "tarrow/posix/Environment.h"

namespace tarrow::deskwarden {

http::ServerConfig Application::defaultSettings() {
  http::ServerConfig settings;
  // Actions wait for their turn on a worker; keep workers free for the
  // health checks that arrive meanwhile.
  settings.workerThreads = 16;
  return settings;
}

Application::Application(const Configuration& configuration, Controller::Services services,
                         http::ServerConfig settings)
    : banner([](const std::string& line) { std::cout << line << std::endl; }),
      configuration_(configuration),
      services_(services),
      controller_(services),
      frame_(configuration.listenPort, loopback::LocalRequestGuard::Texts::Chinese,
             http::Response::text(404, texts::notFound), settings) {
  http::Server& server = frame_.server();

  server.route(http::Method::Get, "/", [this](http::Exchange exchange) {
    std::string name =
        services_.mainLoop.call([this] { return std::string(controlName(services_.supervisor.state())); });
    exchange.respond(http::Response::text(200, std::string(texts::statusText) + name + "\n"));
  });

  server.route(http::Method::Get, "/health", [this](http::Exchange exchange) {
    Json health = services_.mainLoop.call([this] { return services_.supervisor.health(); });
    health["serviceId"] = "computer-use";
    health["api"] = "computer-use-v1";
    const Json* control = member(health, "control");
    bool connected = control && control->is_string() && control->get<std::string>() == "active";
    health["backend"] = connected ? "connected" : "not_connected";
    // Read here, on a worker, never on the main loop: the first model load
    // holds this lock, and the main loop runs the user's input tap.
    health["imageDetector"] = services_.detector.statusWord();
    exchange.respond(Reply::json(200, health));
  });

  server.route(http::Method::Post, "/", [this](http::Exchange exchange) {
    // Neither a slow body nor a place in the line of actions holds a worker:
    // the workers stay free for GET / and GET /health.
    exchange.collectBody(kBodyLimit, [this, exchange](http::BodyResult body) mutable {
      auto refuseBody = [&] { exchange.respond(Reply::invalid(texts::bodyNotObject).response); };
      if (!body.ok()) return refuseBody();
      Json object = tarrow::json::parse(body.body, false);
      if (object.is_discarded() || !object.is_object()) return refuseBody();
      controller_.turns().acquire([this, exchange, object = std::move(object)]() mutable {
        http::Response reply = controller_.performInTurn(object);
        controller_.turns().release();
        exchange.respond(std::move(reply));
      });
    });
  });

  frame_.onStopping([this] { controller_.stop(); });

  frame_.onRunning([this] {
    services_.mainLoop.post([this] {
      services_.supervisor.start();
      banner(std::string(texts::bannerPrefix) + std::to_string(configuration_.listenPort) + "/");
    });
  });
}

void Application::run() { frame_.run(); }

void Application::stop() { frame_.stop(); }

int deskwardenMain(int argc, char** argv) {
  image::ImageEngine::limitAllocatorArenas();
  std::vector<std::string> arguments(argv, argv + argc);
  Configuration configuration;
  try {
    configuration = Configuration::parse(arguments);
  } catch (const Configuration::InvalidArgument& error) {
    std::cerr << error.what() << "\n" << std::flush;
    return 2;
  }

  desktop::MainLoop mainLoop;
  std::unique_ptr<desktop::DesktopBackend> backend =
      DesktopChoice::choose(mainLoop, posix::processEnvironment());
  desktop::DesktopBackend& desktop = *backend;
  if (auto* x11 = dynamic_cast<desktop::X11Desktop*>(backend.get())) {
    x11->onConnectionLost([] { std::cout << texts::logDesktopLost << std::endl; });
  }

  if (configuration.diagnose) {
    std::string text;
    try {
      text = Permissions::report(desktop).dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception&) {
      text.clear();
    }
    std::cout << text << "\n" << std::flush;
    return 0;
  }

  // Text recognition loads its language models here, on a thread of its
  // own, so that the first observation finds them warm and neither the
  // health check nor the user's input waits for them. A failure shows again,
  // and is reported, when an observation recognises.
  std::atomic<bool> warm{false};
  std::jthread warmUp([&warm] {
    try {
      image::ImageEngine::warmUp(image::ImageRecognitionOptions{});
    } catch (const std::exception&) {
    }
    warm = true;
  });
  Supervisor supervisor(desktop, mainLoop);
  Controller::Services services{desktop,
                                mainLoop,
                                supervisor,
                                DetectorModel::shared(),
                                Clock::system(),
                                &posix::processEnvironment,
                                &image::ImageEngine::recognize};
  int status = 0;
  std::thread service([&] {
    try {
      Application application(configuration, services);
      application.run();
      status = 0;
    } catch (const std::exception& error) {
      std::cout << texts::startFailed << error.what() << std::endl;
      status = 1;
    }
    mainLoop.stop();
  });
  mainLoop.run();
  service.join();
  if (!warm) {
    // A stop that comes while the models still load must not wait for them:
    // loading cannot be interrupted, can take seconds, and holds nothing that
    // needs an orderly end, while the manager gives a stop only two.
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
  }
  return status;
}

}  // namespace tarrow::deskwarden
