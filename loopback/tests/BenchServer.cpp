// A minimal gateway for load measurements: the loopback frame with its guard
// and one inline GET /health route, as the gateways answer it.
//   tarrow_loopback_bench_server <port> [ioThreads] [worker]
// With "worker" the route runs on the worker pool instead of inline.
#include "tarrow/loopback/LoopbackFrame.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <port> [ioThreads]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  tarrow::http::ServerConfig settings;
  if (argc > 2) settings.ioThreads = static_cast<std::size_t>(std::atoi(argv[2]));
  try {
    tarrow::loopback::LoopbackFrame frame(port, tarrow::loopback::LocalRequestGuard::Texts::Chinese,
                                          tarrow::http::Response::text(404, "Not Found\n"), settings);
    auto health = [](tarrow::http::Exchange ex) {
      ex.respond(tarrow::http::Response::json(
          200, R"({"serviceId":"blender","backend":"not_connected","listener":"listening"})"));
    };
    if (argc > 3 && std::string(argv[3]) == "worker")
      frame.server().route(tarrow::http::Method::Get, "/health", health);
    else
      frame.server().routeInline(tarrow::http::Method::Get, "/health", health);
    frame.onRunning([port] { std::printf("listening on 127.0.0.1:%d\n", port), std::fflush(stdout); });
    frame.run();
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
  return 0;
}
