/*
 * Fetches a gateway's health endpoint over HTTP and decodes its JSON body. httpGet is the shared
 * request path. It prefers the network over the cache and does not follow redirects. It bounds
 * each request to one second, both with the transfer timeout and with a single-shot timer that
 * aborts the reply. Its callback gets an HTTP status, or none when no usable response came.
 * fetchHealth keeps only status-200 bodies that decode, while isHTTPResponding counts any status,
 * a redirect included, as a sign of life.
 */
#include "tarrow/manager/HealthCheck.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <nlohmann/json.hpp>

namespace tarrow::manager {

namespace {
constexpr int kTimeoutMilliseconds = 1000;

// A key that may be absent or null; false when it has another type than string.
bool optionalString(const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  // out is left untouched when the key is absent or null, so the caller's nullopt stays.
  out = it->get<std::string>();
  return true;
}
}  // namespace

std::optional<HealthPayload> HealthPayload::decode(const QByteArray& body) {
  // Parsing runs with exceptions off: invalid JSON yields a discarded value, which fails is_object
  // and gives none.
  auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  auto serviceId = json.find("serviceId");
  auto backend = json.find("backend");
  if (serviceId == json.end() || !serviceId->is_string()) return std::nullopt;
  if (backend == json.end() || !backend->is_string()) return std::nullopt;
  // serviceId and backend must both be strings; a wrongly typed optional key rejects the whole
  // payload.
  HealthPayload payload{serviceId->get<std::string>(), backend->get<std::string>(), std::nullopt, std::nullopt};
  if (!optionalString(json, "message", payload.message)) return std::nullopt;
  if (!optionalString(json, "control", payload.control)) return std::nullopt;
  return payload;
}

// Appends health as a new path segment: an empty path gives /health, and /api or /api/ give
// /api/health.
QUrl healthURL(const QUrl& gatewayURL) {
  QUrl url = gatewayURL;
  QString path = url.path();
  if (!path.endsWith('/')) path += '/';
  url.setPath(path + "health");
  return url;
}

void httpGet(QNetworkAccessManager* network, const QUrl& url, QObject* context,
             std::function<void(std::optional<int>, QByteArray)> done) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(kTimeoutMilliseconds);
  QNetworkReply* reply = network->get(request);
  // The timer is a child of the reply, so it is deleted with it.
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, reply, [reply] { reply->abort(); });
  timer->start(kTimeoutMilliseconds);
  QPointer<QObject> guard(context);
  // context is the receiver, so the lambda runs in context's thread, and the guard skips the
  // callback when context has gone.
  QObject::connect(reply, &QNetworkReply::finished, context, [reply, guard, done = std::move(done)] {
    // The reply is scheduled for deletion before any early return, so it is released on every path
    // that reaches this lambda.
    reply->deleteLater();
    if (!guard) return;
    QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A missing status attribute means no HTTP response arrived. An aborted or timed-out reply
    // also reports none, even if a status was already received.
    if (!status.isValid() || reply->error() == QNetworkReply::OperationCanceledError ||
        reply->error() == QNetworkReply::TimeoutError) {
      done(std::nullopt, {});
      return;
    }
    done(status.toInt(), reply->readAll());
  });
}

void fetchHealth(QNetworkAccessManager* network, const QUrl& gatewayURL, QObject* context,
                 std::function<void(std::optional<HealthPayload>)> done) {
  httpGet(network, healthURL(gatewayURL), context, [done = std::move(done)](std::optional<int> status, QByteArray body) {
    // Only a 200 reply is decoded; any other status or none reports no payload.
    if (!status || *status != 200) return done(std::nullopt);
    done(HealthPayload::decode(body));
  });
}

void isHTTPResponding(QNetworkAccessManager* network, const QUrl& gatewayURL, QObject* context,
                      std::function<void(bool)> done) {
  httpGet(network, gatewayURL, context,
          [done = std::move(done)](std::optional<int> status, QByteArray) { done(status.has_value()); });
}

}  // namespace tarrow::manager
