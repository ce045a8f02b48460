// The plug-in socket: path, modes, stale files, re-listening and shutdown.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include "BackendFixture.h"

namespace meshwarden_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Leaves a socket file at `path` as a crashed process would (or, with `keep`,
// one that another process still listens on).
int bindSocketFile(const std::string& path, bool keep = false) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  if (!keep) {
    close(fd);
    return -1;
  }
  listen(fd, 1);
  return fd;
}

// Waits until the listener has begun `attempts` more bind attempts after this call.
// Every attempt first gives the sockets folder mode 0700 again: the test widens it
// and waits for that. After two such rounds the attempt before has run to its end,
// logging included.
bool waitForBindAttempts(BackendFixture& f, int attempts) {
  fs::path folder = fs::path(f.backend().path()).parent_path();
  for (int i = 0; i < attempts; ++i) {
    fs::permissions(folder, fs::perms(0755));
    if (!waitUntil([&] { return modeOf(folder) == 0700u; })) return false;
  }
  return true;
}

std::size_t openDescriptors() {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(SocketListener, PathAndModes) {
  BackendFixture f;
  // An existing application folder with other modes keeps them; the sockets folder gets 0700.
  fs::create_directories(f.home() / "Library/Application Support/qel-tarrow/sockets");
  fs::permissions(f.home() / "Library/Application Support/qel-tarrow", fs::perms(0755));
  fs::permissions(f.home() / "Library/Application Support/qel-tarrow/sockets", fs::perms(0755));
  EXPECT_EQ(f.backend().path(),
            (f.home() / "Library/Application Support/qel-tarrow/sockets/b-18769.sock").string());
  EXPECT_FALSE(f.backend().listenerAvailable());

  ASSERT_TRUE(f.startAndWaitListening());
  EXPECT_EQ(modeOf(f.home() / "Library/Application Support/qel-tarrow/sockets"), 0700u);
  EXPECT_EQ(modeOf(f.backend().path()), 0600u);
  EXPECT_EQ(fs::symlink_status(f.backend().path()).type(), fs::file_type::socket);
  EXPECT_TRUE(waitUntil([&] { return f.logText().find("插件通道已监听 " + f.backend().path() + "\n") != std::string::npos; }));
}

TEST(SocketListener, StaleSocketFileIsReplacedButRegularFileBlocks) {
  {
    BackendFixture f;
    fs::create_directories(fs::path(f.backend().path()).parent_path());
    bindSocketFile(f.backend().path());
    ASSERT_TRUE(UnixDomainBackend::identity(f.backend().path()));
    ASSERT_TRUE(f.startAndWaitListening());
    // The leftover refused connections; the new socket accepts them.
    EXPECT_TRUE(f.connectServing(tarrow::testing::echoBehaviour()));
  }
  {
    BackendFixture f;
    fs::create_directories(fs::path(f.backend().path()).parent_path());
    { std::ofstream(f.backend().path()) << "someone else's file"; }
    f.backend().start();
    const std::string failure = "插件通道监听失败，将重试：pathOccupied\n";
    ASSERT_TRUE(waitUntil([&] { return f.logText().find(failure) != std::string::npos; }));
    // Several more retries pass; the unchanged failure is not logged again.
    ASSERT_TRUE(waitForBindAttempts(f, 3)) << "the listener stopped retrying";
    EXPECT_EQ(countOccurrences(f.logText(), failure), 1u);
    EXPECT_EQ(readFile(f.backend().path()), "someone else's file");
    EXPECT_FALSE(f.backend().listenerAvailable());

    fs::remove(f.backend().path());
    EXPECT_TRUE(waitUntil([&] { return f.backend().listenerAvailable(); }));
  }
}

TEST(SocketListener, RelistensAfterTheSocketFileIsDeletedAndKeepsTheConnection) {
  BackendFixture f;
  ASSERT_TRUE(f.startAndWaitListening());
  auto addon = f.connectServing(tarrow::testing::echoBehaviour());
  ASSERT_TRUE(addon);
  auto first = UnixDomainBackend::identity(f.backend().path());

  fs::remove(f.backend().path());
  // The new socket can accept before the listener has logged it: wait for both.
  auto relistenLogged = [&] {
    std::string log = f.logText();
    auto gone = log.find("插件通道 sock 路径已失效，重新监听\n");
    return gone != std::string::npos && log.find("插件通道已监听 " + f.backend().path(), gone) != std::string::npos;
  };
  ASSERT_TRUE(waitUntil([&] {
    auto now = UnixDomainBackend::identity(f.backend().path());
    return now && now != first && f.backend().listenerAvailable() && relistenLogged();
  })) << f.logText();
  EXPECT_TRUE(f.backend().probe());
  EXPECT_FALSE(addon->closedByGateway());
}

TEST(SocketListener, ShutdownRemovesOnlyItsOwnSocketFile) {
  {
    BackendFixture f;
    ASSERT_TRUE(f.startAndWaitListening());
    auto addon = f.connectServing(tarrow::testing::echoBehaviour());
    ASSERT_TRUE(addon);
    f.backend().shutdown();
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.backend().path())));
    EXPECT_TRUE(addon->waitClosedByGateway(10s));
    EXPECT_FALSE(f.backend().probe());
    EXPECT_EQ(f.backend().executeBlocking("print(1)").status, 503);
    // A backend once stopped never listens again.
    f.backend().start();
    EXPECT_FALSE(f.backend().listenerAvailable());
  }
  {
    UnixDomainBackend::Timing slowCheck = fastTiming();
    slowCheck.identityCheck = std::chrono::hours(1);
    BackendFixture f(slowCheck);
    ASSERT_TRUE(f.startAndWaitListening());
    fs::remove(f.backend().path());
    int other = bindSocketFile(f.backend().path(), true);
    auto theirs = UnixDomainBackend::identity(f.backend().path());
    f.backend().shutdown();
    EXPECT_EQ(UnixDomainBackend::identity(f.backend().path()), theirs);
    close(other);
  }
}

TEST(SocketListener, ShutdownDoesNotWaitForAPendingHello) {
  UnixDomainBackend::Timing timing = fastTiming();
  timing.hello = std::chrono::hours(1);
  auto f = std::make_unique<BackendFixture>(timing);
  ASSERT_TRUE(f->startAndWaitListening());
  auto silent = f->connect();  // connected, never says hello
  ASSERT_TRUE(silent);
  ASSERT_TRUE(waitUntil([&] { return f->backend().state().helloPending; }));
  auto started = std::chrono::steady_clock::now();
  f.reset();  // shuts down and joins the listener
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(silent->readMessage(10s) == std::nullopt && silent->closedByGateway());
}

TEST(SocketListener, ShutdownBeforeStartCreatesNothing) {
  BackendFixture f;
  f.backend().shutdown();
  f.backend().start();
  EXPECT_FALSE(f.backend().state().listening);
  EXPECT_FALSE(fs::exists(f.home() / "Library"));
}

TEST(SocketListener, OverlongPathFailsQuietlyWithoutLeakingDescriptors) {
  // Long enough that the socket path passes 102 bytes.
  BackendFixture f(fastTiming(), std::string(80, 'p'));
  ASSERT_GT(f.backend().path().size(), UnixDomainBackend::maxSocketPathBytes);
  std::size_t before = openDescriptors();
  f.backend().start();
  const std::string failure = "插件通道监听失败，将重试：invalidResponse\n";
  ASSERT_TRUE(waitUntil([&] { return f.logText().find(failure) != std::string::npos; }));
  ASSERT_TRUE(waitForBindAttempts(f, 10)) << "the listener stopped retrying";
  EXPECT_EQ(countOccurrences(f.logText(), failure), 1u);
  EXPECT_LE(openDescriptors(), before + 1);
  EXPECT_FALSE(f.backend().listenerAvailable());
}

}  // namespace
}  // namespace meshwarden_test
