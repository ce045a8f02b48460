// Awaiting a background work on the main thread without blocking it: the continuation
// runs on the event loop of `context`'s thread once the future has a result. When the
// context is destroyed first, the continuation never runs. Private to this library.
#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <functional>
#include <optional>

namespace tarrow::manager {

template <class T>
void awaitFuture(QObject* context, QFuture<T> future, std::function<void(std::optional<T>)> then) {
  auto* watcher = new QFutureWatcher<T>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, then = std::move(then)] {
    watcher->deleteLater();
    std::optional<T> value;
    try {
      QFuture<T> done = watcher->future();
      if (!done.isCanceled() && done.resultCount() > 0) value = done.result();
    } catch (...) {
      // The works report their failures as outcomes; an escaped exception is treated
      // like a work that produced nothing.
    }
    then(std::move(value));
  });
  watcher->setFuture(future);
}

}  // namespace tarrow::manager
