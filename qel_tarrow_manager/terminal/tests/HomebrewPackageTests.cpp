/*
 * Tests the Homebrew package path in stages. First, parsing the latest-release JSON into a
 * version, package URL and optional SHA-256. Next, file hashing, the pkgutil signature-report
 * rules, and the verification order of digest check, pkgutil and spctl. Fake pkgutil and spctl
 * scripts log each run to checks.log so tests can assert which steps ran. Finally, a local HTTP
 * server with canned answers per path feeds HomebrewPackageDownload through Qt's event loop with
 * runUntil, covering the private folder, redirects, failures, cancelling, idle timeouts and the
 * controller that opens and later removes the checked package.
 */
#include "DeveloperToolsTestSupport.h"
#include "tarrow/manager/HomebrewPackageDownload.h"
#include "tarrow/manager/TerminalDeveloperToolsController.h"
#include "tarrow/manager/TerminalDeveloperToolsTexts.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>

namespace tarrow::manager {
namespace {

using namespace terminal_testing;
namespace dt = TerminalDeveloperTools;
namespace texts = developer_tools_texts;

// Turns UTF-8 C strings, such as the texts constants, into QString for comparing with error
// messages.
QString q(const char* text) { return QString::fromUtf8(text); }

// Every accepted row must yield exactly this URL; rejected rows vary one part of such a URL.
const QString kGoodURL = "https://github.com/Homebrew/brew/releases/download/4.4.0/Homebrew-4.4.0.pkg";

// Builds a compact release object. The tag defaults to "4.4.0", the version accepted rows expect.
QByteArray releaseBody(const QJsonArray& assets, const QJsonValue& tag = QJsonValue("4.4.0")) {
  QJsonObject top{{"tag_name", tag}, {"assets", assets}, {"name", "4.4.0"}};
  return QJsonDocument(top).toJson(QJsonDocument::Compact);
}

// An Undefined digest leaves the key out entirely, which differs from a present digest that is not
// a string.
QJsonObject asset(const QJsonValue& name, const QJsonValue& url, const QJsonValue& digest = QJsonValue::Undefined) {
  QJsonObject object{{"name", name}, {"browser_download_url", url}, {"size", 1234}};
  if (!digest.isUndefined()) object["digest"] = digest;
  return object;
}

// Accepted rows show that the first asset named exactly Homebrew.pkg is chosen, with nameless
// assets skipped. A digest is kept, lower-cased, only after a lower-case "sha256:" prefix; any
// other digest is dropped without rejecting the release. Rejected rows cover bad JSON, a
// non-string or folder-escaping tag, a non-object asset, and no exactly named asset. Any URL that
// is not https to github.com under the Homebrew/brew releases path is rejected too, including
// letter-case, user-info and dot-segment tricks. The first matching asset decides, with no
// fallback to a later one.
TEST(HomebrewRelease, SelectionRules) {
  const auto& source = dt::HomebrewSource::standard();
  // 64 characters, the length of a hex SHA-256.
  const QString digest = QString(64, 'a');
  struct Row {
    const char* name;
    QByteArray body;
    bool accepted;
    std::optional<QString> sha256 = std::nullopt;
  } rows[] = {
      {"the package with its digest", releaseBody({asset("Homebrew.pkg", kGoodURL, "sha256:" + digest)}), true, digest},
      {"upper-case digest is lowered", releaseBody({asset("Homebrew.pkg", kGoodURL, "sha256:" + digest.toUpper())}),
       true, digest},
      {"no digest", releaseBody({asset("Homebrew.pkg", kGoodURL)}), true},
      {"digest of another algorithm", releaseBody({asset("Homebrew.pkg", kGoodURL, "sha512:" + digest)}), true},
      {"digest prefix in capitals", releaseBody({asset("Homebrew.pkg", kGoodURL, "SHA256:" + digest)}), true},
      {"digest not a string", releaseBody({asset("Homebrew.pkg", kGoodURL, 5)}), true},
      {"nameless asset passed over",
       releaseBody({QJsonObject{{"browser_download_url", kGoodURL}}, asset("Homebrew.pkg", kGoodURL)}), true},
      {"not JSON", "<html>rate limited</html>", false},
      {"top level is an array", "[]", false},
      {"tag_name not a string", releaseBody({asset("Homebrew.pkg", kGoodURL)}, 440), false},
      {"tag_name leading out of the folder", releaseBody({asset("Homebrew.pkg", kGoodURL)}, "../../evil"), false},
      {"assets missing", R"({"tag_name":"4.4.0"})", false},
      {"assets not objects", releaseBody({asset("Homebrew.pkg", kGoodURL), "Homebrew.pkg"}), false},
      {"name in other letter case", releaseBody({asset("homebrew.pkg", kGoodURL)}), false},
      {"name with a version", releaseBody({asset("Homebrew-4.4.0.pkg", kGoodURL)}), false},
      {"first of two decides",
       releaseBody({asset("Homebrew.pkg", "https://example.com/Homebrew/brew/releases/download/4.4.0/Homebrew.pkg"),
                    asset("Homebrew.pkg", kGoodURL)}),
       false},
      {"URL missing", releaseBody({QJsonObject{{"name", "Homebrew.pkg"}}}), false},
      {"URL not a string", releaseBody({asset("Homebrew.pkg", 7)}), false},
      {"URL unparsable", releaseBody({asset("Homebrew.pkg", "https://git hub.com/Homebrew/brew/releases/download/x")}),
       false},
      {"plain http", releaseBody({asset("Homebrew.pkg", "http://github.com/Homebrew/brew/releases/download/4.4.0/x.pkg")}),
       false},
      {"scheme in capitals",
       releaseBody({asset("Homebrew.pkg", "HTTPS://github.com/Homebrew/brew/releases/download/4.4.0/x.pkg")}), false},
      {"host in capitals",
       releaseBody({asset("Homebrew.pkg", "https://GitHub.com/Homebrew/brew/releases/download/4.4.0/x.pkg")}), false},
      {"the API host",
       releaseBody({asset("Homebrew.pkg", "https://api.github.com/Homebrew/brew/releases/download/4.4.0/x.pkg")}),
       false},
      {"user part naming the host",
       releaseBody({asset("Homebrew.pkg", "https://github.com@example.com/Homebrew/brew/releases/download/4.4.0/x.pkg")}),
       false},
      {"another repository", releaseBody({asset("Homebrew.pkg", "https://github.com/Homebrew/other/releases/download/x")}),
       false},
      {"path case differs",
       releaseBody({asset("Homebrew.pkg", "https://github.com/homebrew/brew/releases/download/4.4.0/x.pkg")}), false},
      {"dot segments",
       releaseBody({asset("Homebrew.pkg", "https://github.com/Homebrew/brew/releases/download/../../../evil/x.pkg")}),
       false},
      {"encoded dot segments",
       releaseBody({asset("Homebrew.pkg", "https://github.com/Homebrew/brew/releases/download/%2e%2e/%2E%2E/x.pkg")}),
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.accepted) {
      auto release = dt::parseHomebrewRelease(row.body, source);
      EXPECT_EQ(release.version, "4.4.0");
      EXPECT_EQ(release.packageURL, QUrl(kGoodURL));
      EXPECT_EQ(release.sha256, row.sha256);
    } else {
      // Every rejection, whatever its cause, must throw InstallError carrying the same fixed
      // message.
      try {
        dt::parseHomebrewRelease(row.body, source);
        ADD_FAILURE() << "accepted";
      } catch (const dt::InstallError& error) {
        EXPECT_EQ(error.message(), "没有找到 Homebrew 官方安装包，请稍后重试或前往 brew.sh 手动安装。");
      }
    }
  }
}

TEST(HomebrewPackageChecks, DigestOfAWholeFile) {
  TempDir temp;
  writeFile(temp / "abc", "abc");
  writeFile(temp / "empty", "");
  // The expected values are the SHA-256 of "abc" and of empty input. A missing file throws
  // filesystem_error instead of hashing nothing.
  EXPECT_EQ(dt::hexDigest(dt::sha256OfFile(temp / "abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(dt::hexDigest(dt::sha256OfFile(temp / "empty")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_THROW(dt::sha256OfFile(temp / "missing"), fs::filesystem_error);
}

// A pkgutil signature report for a notarized installer package; the rows below change one part of
// it at a time.
const std::string kOfficialReport =
    "Package \"Homebrew-4.4.0.pkg\":\n"
    "   Status: signed by a developer certificate issued by Apple for distribution\n"
    "   Notarization: trusted by the Apple notary service\n"
    "   Signed with a trusted timestamp on: 2024-10-01 12:00:00 +0000\n"
    "   Certificate Chain:\n"
    "    1. Developer ID Installer: Example Maintainer (927JGANW46)\n"
    "       Expires: 2027-02-01 22:12:15 +0000\n"
    "    2. Developer ID Certification Authority\n"
    "    3. Apple Root CA\n";

// Replaces only the first occurrence. from must be present, since a failed find gives npos and
// replace then throws out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Lines may be indented with any mix of spaces, including tabs, no-break and ideographic spaces.
// The Status line must match exactly and the Notarization line must be present. The first numbered
// certificate must be the expected team's Installer certificate, and a later matching one does not
// rescue a wrong first.
TEST(HomebrewPackageChecks, SignatureTextRules) {
  struct Row {
    const char* name;
    std::string text;
    bool official;
  } rows[] = {
      {"official", kOfficialReport, true},
      {"tabs and other spaces before lines", replaced(replaced(kOfficialReport, "   Status", "\t \u00a0Status"),
                                                      "    1. ", "\u3000\t1. "), true},
      {"status with extra words", replaced(kOfficialReport, "for distribution", "for distribution (expired)"), false},
      {"not notarized", replaced(kOfficialReport, "   Notarization: trusted by the Apple notary service\n", ""), false},
      {"another team", replaced(kOfficialReport, "(927JGANW46)", "(AAAAAAAAAA)"), false},
      {"application certificate", replaced(kOfficialReport, "Developer ID Installer", "Developer ID Application"),
       false},
      {"first certificate decides",
       replaced(kOfficialReport, "    1. Developer ID Installer: Example Maintainer (927JGANW46)\n",
                "    1. Developer ID Installer: Someone (ZZZZZZZZZZ)\n    1. Developer ID Installer: X (927JGANW46)\n"),
       false},
      {"no certificate chain", replaced(kOfficialReport, "    1. ", "    "), false},
      {"unsigned", "Package \"Homebrew.pkg\":\n   Status: no signature\n", false},
      {"empty", "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(dt::isOfficialHomebrewSignature(QString::fromStdString(row.text)), row.official);
  }
}

// Stand-ins for pkgutil and spctl that check their arguments and log their runs.
struct FakeCheckTools {
  // Each fake exits 9 unless its arguments are right. pkgutil needs --check-signature and an
  // existing file; spctl needs --assess --type install and an existing file. On a correct call
  // each appends its name to the log, pkgutil prints report.txt, and both exit with the given
  // status. The report is read on every run, so a test can rewrite it later.
  FakeCheckTools(const fs::path& folder, const std::string& report, int pkgutilStatus, int spctlStatus)
      : log(folder / "checks.log") {
    writeFile(folder / "report.txt", report);
    tools.pkgutil = writeScript(folder / "pkgutil", "[ \"$1\" = --check-signature ] && [ -f \"$2\" ] || exit 9\necho pkgutil >> " +
                                                        quoted(log) + "\ncat " + quoted(folder / "report.txt") +
                                                        "\nexit " + std::to_string(pkgutilStatus));
    tools.spctl = writeScript(folder / "spctl", "[ \"$1 $2 $3\" = '--assess --type install' ] && [ -f \"$4\" ] || exit 9\n"
                                                "echo spctl >> " + quoted(log) + "\nexit " + std::to_string(spctlStatus));
  }
  // No log file means no tool ran.
  std::string runs() const { return fs::exists(log) ? readFile(log) : ""; }

  fs::path log;
  dt::PackageCheckTools tools;
};

// The runs column shows the order. The digest is compared first, and a mismatch stops before any
// tool runs; with no digest published, that check is skipped. pkgutil must then exit 0 with an
// official report, or spctl never runs. spctl comes last and fails on a non-zero status.
TEST(HomebrewPackageChecks, VerificationStepsInOrder) {
  const std::string abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  struct Row {
    const char* name;
    std::optional<QString> expected;
    std::string report;
    int pkgutilStatus;
    int spctlStatus;
    std::optional<const char*> failure;
    std::string runs;
  } rows[] = {
      {"all pass with digest", QString::fromStdString(abcDigest), kOfficialReport, 0, 0, std::nullopt,
       "pkgutil\nspctl\n"},
      {"no digest published", std::nullopt, kOfficialReport, 0, 0, std::nullopt, "pkgutil\nspctl\n"},
      {"digest differs", QString(64, '0'), kOfficialReport, 0, 0, texts::digestMismatch, ""},
      {"pkgutil fails", std::nullopt, kOfficialReport, 1, 0, texts::notOfficialSignature, "pkgutil\n"},
      {"signature not official", std::nullopt, "Status: no signature\n", 0, 0, texts::notOfficialSignature,
       "pkgutil\n"},
      {"assessment fails", std::nullopt, kOfficialReport, 0, 3, texts::assessmentFailed, "pkgutil\nspctl\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir temp;
    // The file holds "abc", so abcDigest matches it.
    writeFile(temp / "Homebrew.pkg", "abc");
    FakeCheckTools fake(temp.path(), row.report, row.pkgutilStatus, row.spctlStatus);
    try {
      dt::verifyHomebrewPackage(temp / "Homebrew.pkg", row.expected, fake.tools);
      EXPECT_FALSE(row.failure) << "passed";
    } catch (const dt::InstallError& error) {
      ASSERT_TRUE(row.failure) << error.what();
      EXPECT_EQ(error.message(), q(*row.failure));
    }
    EXPECT_EQ(fake.runs(), row.runs);
  }
  // The tools of this machine: there is no pkgutil, so nothing passes.
  TempDir temp;
  writeFile(temp / "Homebrew.pkg", "abc");
  // Uses the default PackageCheckTools, with which verification must still throw.
  EXPECT_THROW(dt::verifyHomebrewPackage(temp / "Homebrew.pkg", std::nullopt), dt::InstallError);
}

// A small HTTP/1.1 server on 127.0.0.1 with canned answers per path.
class LocalHttpServer : public QObject {
 public:
  // stallAfterHalf sends the head and the first half of the body, then keeps the connection open
  // without sending more.
  struct Answer {
    int status = 200;
    QByteArray body;
    QByteArray extraHeaders;  // complete header lines
    bool stallAfterHalf = false;
  };

  LocalHttpServer() {
    // Port 0 picks a free port, which base() reads back.
    server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // Parenting to the server frees each socket along with it.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        // A disconnect counts as closed by the client only when the server did not start the close
        // itself. This lets cancel tests see the client dropping a stalled transfer.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
          if (!closing_.count(socket)) ++closedByClient;
        });
      }
    });
  }
  QString base() const { return QString("http://127.0.0.1:%1").arg(server_.serverPort()); }

  std::map<QByteArray, Answer> answers;
  std::vector<QByteArray> requested;
  bool stalled = false;
  int closedByClient = 0;

 private:
  void serve(QTcpSocket* socket) {
    // Requests may arrive in pieces, so bytes pile up per socket until the blank line that ends
    // the headers.
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    if (!buffer.contains("\r\n\r\n")) return;
    // The second space-separated word of the request line is the path; any request body is
    // ignored.
    QByteArray path = buffer.split(' ').value(1);
    // Cleared so a later request on the same socket starts fresh.
    buffer.clear();
    requested.push_back(path);
    auto found = answers.find(path);
    // Unknown paths get a 404 with body "not found".
    Answer answer = found != answers.end() ? found->second : Answer{404, "not found", {}, false};
    // Content-Length always gives the full body size, so a stalled answer promises more than it
    // sends.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\nContent-Length: " +
                      QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n" + answer.extraHeaders + "\r\n";
    if (answer.stallAfterHalf) {
      // Stalled once the half has left for the client, not when it was queued here.
      connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
        if (socket->bytesToWrite() == 0) stalled = true;
      });
      socket->write(head + answer.body.left(answer.body.size() / 2));
      return;  // the rest never comes
    }
    socket->write(head + answer.body);
    // Marks this close as the server's own, so it is not counted as the client's.
    closing_.insert(socket);
    socket->disconnectFromHost();
  }

  QTcpServer server_;
  std::map<QTcpSocket*, QByteArray> buffers_;
  std::set<QTcpSocket*> closing_;
};

// Makes 300000 bytes, with byte i equal to (i*7919)%251: for example 0 at i=0 and 138 at i=1.
QByteArray packageBytes() {
  QByteArray bytes;
  for (int i = 0; i < 300000; ++i) bytes.append(static_cast<char>((static_cast<long long>(i) * 7919) % 251));
  return bytes;
}

QString digestOf(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The release path lives under the source URL set in SetUp; the package path is what published
// releases point at.
const QByteArray kReleasePath = "/repos/Homebrew/brew/releases/latest";
const QByteArray kPackagePath = "/Homebrew/brew/releases/download/4.4.0/Homebrew.pkg";

class HomebrewDownloadTest : public ::testing::Test {
 public:
  void SetUp() override {
    ensureApplication();
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    fs::create_directories(downloads);
    options.source = {QUrl(server.base() + kReleasePath), "http", "127.0.0.1", "brew.sh"};
    options.tools = checks.tools;
    options.temporaryFolder = downloads;
  }

  // The release lists a .sig asset first, which must be passed over, then Homebrew.pkg on the
  // local server. A digest, when given, is added with a "sha256:" prefix.
  void publish(const QByteArray& package, std::optional<QString> digest) {
    QJsonObject chosen = asset("Homebrew.pkg", server.base() + kPackagePath);
    if (digest) chosen["digest"] = "sha256:" + *digest;
    server.answers[kReleasePath] = {200, releaseBody({asset("Homebrew-4.4.0.pkg.sig", "https://github.com/x"), chosen}), {}, false};
    server.answers[kPackagePath] = {200, package, {}, false};
  }

  HomebrewDownloadResult download() {
    // finished is caught into an optional while runUntil spins the event loop. A missing result
    // becomes a default result, so the test fails on its checks rather than crashing.
    HomebrewPackageDownload job(options);
    std::optional<HomebrewDownloadResult> result;
    QObject::connect(&job, &HomebrewPackageDownload::finished, [&](const HomebrewDownloadResult& r) { result = r; });
    job.start();
    EXPECT_TRUE(runUntil([&] { return result.has_value(); }));
    return result.value_or(HomebrewDownloadResult{});
  }

  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(downloads)) found.push_back(entry.path());
    return found;
  }

  // Members are built in declaration order, so this member creates the Qt application before
  // LocalHttpServer makes its QTcpServer. SetUp runs too late for that.
  struct Application {
    Application() { ensureApplication(); }  // before the server below is made
  } application;
  TempDir temp;
  fs::path downloads = temp / "tmp";
  // The fake tools and their log sit in the temp root, outside downloads, so they never show up as
  // leftovers.
  FakeCheckTools checks{temp.path(), kOfficialReport, 0, 0};
  LocalHttpServer server;
  HomebrewDownloadOptions options;
};

// The digest is published upper-case and still accepted. The package lands as
// Homebrew-<version>.pkg inside a qel-homebrew-<upper-case UUID> folder directly under downloads.
// That folder has mode 0700, nothing else is left in downloads, and both check tools ran.
TEST_F(HomebrewDownloadTest, VerifiedPackageInAPrivateFolder) {
  QByteArray package = packageBytes();
  publish(package, digestOf(package).toUpper());
  HomebrewDownloadResult result = download();
  ASSERT_TRUE(result.package) << result.errorMessage.toStdString();
  EXPECT_EQ(result.package->filename(), "Homebrew-4.4.0.pkg");
  fs::path folder = result.package->parent_path();
  EXPECT_EQ(folder.parent_path(), downloads);
  EXPECT_TRUE(QRegularExpression("^qel-homebrew-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                  .match(QString::fromStdString(folder.filename().string()))
                  .hasMatch());
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // 07777 masks off the file-type bits, leaving permission and special bits.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(readFile(*result.package), package.toStdString());
  EXPECT_EQ(leftovers(), std::vector<fs::path>{folder});  // no stray download file
  EXPECT_EQ(checks.runs(), "pkgutil\nspctl\n");
}

TEST_F(HomebrewDownloadTest, RedirectOfTheDownloadIsFollowed) {
  QByteArray package = packageBytes();
  publish(package, digestOf(package));
  // The good answer is copied before the package path is replaced with a 302 pointing at the copy.
  // The download must follow it and still match the digest.
  server.answers["/objects/Homebrew.pkg"] = server.answers[kPackagePath];
  server.answers[kPackagePath] = {302, "moved", "Location: " + server.base().toUtf8() + "/objects/Homebrew.pkg\r\n", false};
  HomebrewDownloadResult result = download();
  ASSERT_TRUE(result.package) << result.errorMessage.toStdString();
  EXPECT_EQ(readFile(*result.package), package.toStdString());
}

// Each row starts from a good publication and report and breaks one thing. It then expects no
// package, the named message, and an empty downloads folder.
TEST_F(HomebrewDownloadTest, FailuresLeaveNothingBehind) {
  struct Row {
    const char* name;
    std::function<void(HomebrewDownloadTest&)> arrange;
    QString message;
  } rows[] = {
      {"release query refused", [](HomebrewDownloadTest& t) { t.server.answers[kReleasePath].status = 403; },
       q(texts::releaseQueryFailed)},
      {"release body not JSON", [](HomebrewDownloadTest& t) { t.server.answers[kReleasePath].body = "{"; },
       "没有找到 Homebrew 官方安装包，请稍后重试或前往 brew.sh 手动安装。"},
      {"package missing", [](HomebrewDownloadTest& t) { t.server.answers.erase(kPackagePath); },
       q(texts::downloadFailed)},
      {"package replaced", [](HomebrewDownloadTest& t) { t.server.answers[kPackagePath].body += "tampered"; },
       q(texts::digestMismatch)},
      {"signature refused", [](HomebrewDownloadTest& t) { writeFile(t.temp / "report.txt", "Status: no signature\n"); },
       q(texts::notOfficialSignature)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QByteArray package = packageBytes();
    publish(package, digestOf(package));
    // Rewritten each time, because an earlier row may have replaced the report.
    writeFile(temp / "report.txt", kOfficialReport);
    row.arrange(*this);
    HomebrewDownloadResult result = download();
    EXPECT_FALSE(result.package);
    EXPECT_EQ(result.errorMessage, row.message);
    EXPECT_TRUE(leftovers().empty());
  }
}

// The port comes from a listener that is then closed, so the connection is refused. The message
// must be the network error's own text, not the generic release-query one.
TEST_F(HomebrewDownloadTest, NetworkFailureKeepsTheSystemsMessage) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress(QHostAddress::LocalHost), 0));
  quint16 port = closed.serverPort();
  closed.close();
  options.source.latestReleaseURL = QUrl(QString("http://127.0.0.1:%1").arg(port) + kReleasePath);
  HomebrewDownloadResult result = download();
  EXPECT_FALSE(result.package);
  EXPECT_FALSE(result.errorMessage.isEmpty());
  EXPECT_NE(result.errorMessage, q(texts::releaseQueryFailed));
}

// A stall is tried both in the release query and in the package download. In each case cancel must
// stop the job at once and leave no files. The client must also drop the connection, counted once
// by the server, and finished must never be emitted.
TEST_F(HomebrewDownloadTest, CancelStopsTheTransferAndLeavesNothing) {
  for (const QByteArray& stalledPath : {kReleasePath, kPackagePath}) {
    SCOPED_TRACE(stalledPath.toStdString());
    QByteArray package = packageBytes();
    publish(package, std::nullopt);
    server.answers[stalledPath].stallAfterHalf = true;
    // Reset for each path, since the server outlives the loop.
    server.stalled = false;
    server.closedByClient = 0;
    HomebrewPackageDownload job(options);
    bool finished = false;
    QObject::connect(&job, &HomebrewPackageDownload::finished, [&] { finished = true; });
    job.start();
    // The server has sent half of its answer and holds the rest back.
    ASSERT_TRUE(runUntil([&] { return server.stalled; }));
    job.cancel();
    EXPECT_FALSE(job.isRunning());
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(runUntil([&] { return server.closedByClient == 1; }));  // the transfer really stopped
    EXPECT_FALSE(finished);
  }
}

// After 300 ms without data the download fails with a message other than the generic download
// failure, and nothing is left behind.
TEST_F(HomebrewDownloadTest, StalledTransferFailsAfterTheIdleTime) {
  QByteArray package = packageBytes();
  publish(package, std::nullopt);
  server.answers[kPackagePath].stallAfterHalf = true;
  options.idleTimeout = std::chrono::milliseconds(300);
  HomebrewDownloadResult result = download();
  EXPECT_FALSE(result.package);
  EXPECT_FALSE(result.errorMessage.isEmpty());
  EXPECT_NE(result.errorMessage, q(texts::downloadFailed));
  EXPECT_TRUE(leftovers().empty());
}

// The controller gets a ready status with a developer directory and a DeveloperToolsPlatform built
// from nullptr and a function returning true. After refresh it downloads and opens the checked
// file through the callback, then waits. cancelWaiting returns it to idle and removes the package
// and its folder.
TEST_F(HomebrewDownloadTest, ControllerOpensTheCheckedPackageAndRemovesItAfterTheWait) {
  QByteArray package = packageBytes();
  publish(package, digestOf(package));
  TerminalDeveloperToolsStatus tools;
  tools.developerDirectory = "/Library/Developer/CommandLineTools";
  TerminalDeveloperToolsController controller([&] { return QtFuture::makeReadyFuture(TerminalDeveloperToolsStatus(tools)); },
                                              std::chrono::hours(1), std::chrono::hours(2),
                                              DeveloperToolsPlatform{nullptr, [] { return true; }});
  bool refreshed = false;
  controller.refresh([&] { refreshed = true; });
  ASSERT_TRUE(runUntil([&] { return refreshed; }));

  std::optional<fs::path> opened;
  controller.installHomebrew(dt::downloadHomebrewPackage(options), [&](const fs::path& file) {
    opened = file;
    return true;
  });
  // Waits until downloading ends; the controller must then be waiting, and otherwise its message
  // is shown.
  ASSERT_TRUE(runUntil([&] { return controller.activity() != TerminalDeveloperToolsController::Activity::downloadingHomebrew; }));
  ASSERT_EQ(controller.activity(), TerminalDeveloperToolsController::Activity::waitingForHomebrew)
      << controller.message().value_or("").toStdString();
  ASSERT_TRUE(opened);
  EXPECT_EQ(readFile(*opened), package.toStdString());

  controller.cancelWaiting();
  ASSERT_TRUE(runUntil([&] { return controller.activity() == TerminalDeveloperToolsController::Activity::idle; }));
  EXPECT_FALSE(fs::exists(*opened));
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace tarrow::manager
