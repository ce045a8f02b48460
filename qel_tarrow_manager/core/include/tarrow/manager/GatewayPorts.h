// Where each service's port comes from, how a typed port is read, and the probes
// that tell whether something already holds a gateway address. The probes block the
// calling thread for at most about a second and keep no state.
#pragma once

#include "tarrow/manager/ServerDefinition.h"
#include "tarrow/manager/platform/UserDefaults.h"

#include <optional>
#include <sys/types.h>
#include <vector>

namespace tarrow::manager {

inline constexpr const char* kGatewayPortsKey = "qel-tarrow.gateway-ports";

qint64 storedGatewayPort(const ServerDefinition& definition, const UserDefaults& defaults);
// Stores the port under the service id; answers false when nothing was stored
// (port out of range, empty id, or the file could not be written).
bool saveGatewayPort(qint64 port, const std::string& serviceId, UserDefaults& defaults);

// A decimal integer with an optional sign after trimming blanks and line breaks;
// none when the text is not one or leaves the 64-bit range.
std::optional<qint64> parsePortText(const QString& text);

// True when a TCP connection to the URL's IPv4 host and port is accepted within 1 s.
bool isAcceptingConnections(const QUrl& url);
// The processes listening on the URL's host and port (at most 16).
std::vector<pid_t> listeningPIDs(const QUrl& url);

}  // namespace tarrow::manager
