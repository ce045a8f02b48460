// Awaiting a background work on the main thread without blocking it: `then` runs on
// the event loop of `context`'s thread once the future has finished, with its result,
// or with nothing when the work was cancelled, produced no result or threw (Qt hands
// an escaped exception on to whoever asks for the result: here it stops). When
// `context` is destroyed first, `then` never runs.
//
// Call from the thread `context` lives in.
#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <optional>
#include <utility>

namespace tarrow::manager {

template <class T, class Then>
void awaitFuture(QObject* context, QFuture<T> future, Then then) {
  auto* watcher = new QFutureWatcher<T>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, then = std::move(then)]() mutable {
    watcher->deleteLater();
    std::optional<T> value;
    try {
      QFuture<T> done = watcher->future();
      if (!done.isCanceled() && done.resultCount() > 0) value = done.result();
    } catch (...) {
      value.reset();
    }
    then(std::move(value));
  });
  watcher->setFuture(std::move(future));
}

}  // namespace tarrow::manager
