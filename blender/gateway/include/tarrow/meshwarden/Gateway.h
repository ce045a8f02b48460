// The host-relay gateway program: start-up, routes and shutdown, for the
// host profile chosen by the executable.
//
// `run` blocks until SIGTERM or SIGINT (or the parent's exit, which ends the
// process from the parent watch); the HTTP service and the plug-in backend
// it builds belong to that call.
#pragma once

#include <memory>

#include "tarrow/meshwarden/Configuration.h"
#include "tarrow/meshwarden/HostProfile.h"
#include "tarrow/meshwarden/UnixDomainBackend.h"
#include "tarrow/loopback/LoopbackFrame.h"

namespace tarrow::meshwarden {

// The largest script body the gateway collects.
inline constexpr std::size_t maxScriptBodyBytes = 4194304;

// The HTTP service with the request guard, the three routes and the
// catch-alls; starting it starts the backend's listener once the port is bound.
std::unique_ptr<loopback::LoopbackFrame> makeApplication(const HostProfile& profile,
                                                         const Configuration& config,
                                                         UnixDomainBackend& backend);

// Serves until a graceful shutdown; throws when the HTTP service fails.
void run(const HostProfile& profile, const Configuration& config);

// The whole program: command line, run, exit status (0, 1 or 2).
int gatewayMain(const HostProfile& profile, int argc, char** argv);

}  // namespace tarrow::meshwarden
