/*
 * Tests awaitFuture's three rules. The continuation runs on the context object's thread with the
 * future's value. It gets nullopt for a future that throws, finishes empty or is cancelled. It
 * never runs once its context has been destroyed.
 */
#include "tarrow/manager/platform/AwaitFuture.h"
#include "tarrow/manager/testing/ManagerTestSupport.h"

#include <QPromise>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace tarrow::manager {
namespace {

struct Heard {
  bool called = false;
  std::optional<int> value;
  QThread* thread = nullptr;
};

// Records whether, with what value and on which thread the continuation ran. The shared Heard
// outlives the lambda, so the test can read it after the event loop has run it.
std::shared_ptr<Heard> listen(QObject* context, QFuture<int> future) {
  auto heard = std::make_shared<Heard>();
  awaitFuture(context, std::move(future), [heard](std::optional<int> value) {
    heard->called = true;
    heard->value = value;
    heard->thread = QThread::currentThread();
  });
  return heard;
}

TEST(AwaitFuture, TheResultOfAWorkerReachesTheContextsThread) {
  testing::ensureApplication();
  QObject context;
  auto heard = listen(&context, QtConcurrent::run([] { return 42; }));
  ASSERT_TRUE(testing::runUntil([&] { return heard->called; })) << "the continuation never ran";
  EXPECT_EQ(heard->value, 42);
  EXPECT_EQ(heard->thread, QThread::currentThread());
}

TEST(AwaitFuture, AWorkWithoutAResultGivesNothingInsteadOfThrowing) {
  testing::ensureApplication();
  struct Case {
    const char* name;
    std::function<QFuture<int>()> start;
  };
  const Case cases[] = {
      {"throws", [] { return QtConcurrent::run([]() -> int { throw std::runtime_error("lost"); }); }},
      {"finishes without a result",
       [] {
         QPromise<int> promise;
         promise.start();
         promise.finish();
         return promise.future();
       }},
      {"cancelled after its result",
       [] {
         QPromise<int> promise;
         promise.start();
         promise.addResult(1);
         // Cancelling after a result was added still counts as no result: the expected value is
         // nullopt even though 1 was delivered.
         promise.future().cancel();
         promise.finish();
         return promise.future();
       }},
  };
  for (const auto& c : cases) {
    QObject context;
    auto heard = listen(&context, c.start());
    ASSERT_TRUE(testing::runUntil([&] { return heard->called; })) << c.name << ": the continuation never ran";
    EXPECT_EQ(heard->value, std::nullopt) << c.name;
  }
}

TEST(AwaitFuture, NothingRunsOnceTheContextIsGone) {
  testing::ensureApplication();
  QPromise<int> promise;
  promise.start();
  auto gone = std::make_unique<QObject>();
  // Two listeners share one future. The survivor proves the result was delivered, so the other's
  // silence comes from its context being gone, not from the promise.
  auto unheard = listen(gone.get(), promise.future());
  QObject survivor;
  auto heard = listen(&survivor, promise.future());
  gone.reset();
  promise.addResult(7);
  promise.finish();
  ASSERT_TRUE(testing::runUntil([&] { return heard->called; })) << "the surviving continuation never ran";
  EXPECT_EQ(heard->value, 7);
  EXPECT_FALSE(unheard->called);
}

}  // namespace
}  // namespace tarrow::manager
