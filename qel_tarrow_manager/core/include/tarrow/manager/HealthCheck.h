// The gateways' GET /health reply as the manager reads it, and the two HTTP probes.
// Requests run on the calling thread's event loop (the main thread); each gives up
// after one second. Callbacks are not called once `context` is destroyed.
#pragma once

#include <QByteArray>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>

class QNetworkAccessManager;
class QObject;

namespace tarrow::manager {

struct HealthPayload {
  std::string serviceId;
  std::string backend;
  std::optional<std::string> message;
  std::optional<std::string> control;
  bool operator==(const HealthPayload&) const = default;

  // None when the body is not a JSON object with these keys of these types.
  static std::optional<HealthPayload> decode(const QByteArray& body);
};

// The base address with the path component "health" appended.
QUrl healthURL(const QUrl& gatewayURL);

// GETs `url` with a 1 s time-out; `done` receives the HTTP status and body, or none
// for a transport error, a time-out or a reply that is not HTTP.
void httpGet(QNetworkAccessManager* network, const QUrl& url, QObject* context,
             std::function<void(std::optional<int> status, QByteArray body)> done);

void fetchHealth(QNetworkAccessManager* network, const QUrl& gatewayURL, QObject* context,
                 std::function<void(std::optional<HealthPayload>)> done);
// True when any HTTP response to a GET of the base address arrives within 1 s.
void isHTTPResponding(QNetworkAccessManager* network, const QUrl& gatewayURL, QObject* context,
                      std::function<void(bool)> done);

}  // namespace tarrow::manager
