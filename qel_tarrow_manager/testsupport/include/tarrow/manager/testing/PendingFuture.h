// Futures for the stand-in works of controller and view tests: one that is ready at
// once, and one the test resolves when it wants to. Main thread of the test.
#pragma once

#include <QFuture>
#include <QPromise>
#include <memory>

namespace tarrow::manager::testing {

template <class T>
QFuture<T> ready(T value) {
  return QtFuture::makeReadyFuture(std::move(value));
}

// A work result the test releases when it wants to.
template <class T>
struct Pending {
  std::shared_ptr<QPromise<T>> promise = std::make_shared<QPromise<T>>();
  QFuture<T> future() {
    promise->start();
    return promise->future();
  }
  void resolve(T value) {
    promise->addResult(std::move(value));
    promise->finish();
  }
};

}  // namespace tarrow::manager::testing
