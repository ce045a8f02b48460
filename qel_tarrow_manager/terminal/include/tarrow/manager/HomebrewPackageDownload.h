// Obtaining the Homebrew installer package: the latest-release query and its
// selection rules, the download into a private temporary folder, and the three checks
// (published digest, pkgutil's signature report, the install assessment) that a
// package must pass before the user is offered to open it.
//
// The free functions are pure or blocking; `HomebrewPackageDownload` is a QObject of
// the main thread that does the network work without blocking and runs the blocking
// checks on a worker thread. Destroying it cancels it and removes what it downloaded.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;

namespace tarrow::manager {

namespace TerminalDeveloperTools {

namespace fs = std::filesystem;

// A failure worded by the download or its checks; what() is the user-facing message.
class InstallError : public std::runtime_error {
 public:
  explicit InstallError(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromUtf8(what()); }
};

struct HomebrewRelease {
  QString version;                // "tag_name", verbatim
  QUrl packageURL;                // the chosen asset's download URL
  std::optional<QString> sha256;  // lower-case hexadecimal, when published
  bool operator==(const HomebrewRelease&) const = default;
};

// Where the release comes from and what a package URL must name.
struct HomebrewSource {
  QUrl latestReleaseURL;  // https://<API host>/repos/Homebrew/brew/releases/latest
  QString packageScheme;  // "https"
  QString packageHost;    // the code-hosting service's web and download host
  QString websiteHost;    // the Homebrew project's web site, named in the no-package message

  // The public service; built once and shared (safe to read from any thread).
  static const HomebrewSource& standard();
};

// The latest-release query of the public service.
inline const QUrl& latestReleaseURL() { return HomebrewSource::standard().latestReleaseURL; }

// The two package checks that start programs.
struct PackageCheckTools {
  fs::path pkgutil = "/usr/sbin/pkgutil";
  fs::path spctl = "/usr/sbin/spctl";
};

inline constexpr const char* kPackageAssetName = "Homebrew.pkg";
inline constexpr const char* kPackagePathPrefix = "/Homebrew/brew/releases/download/";

QString noPackageMessage(const HomebrewSource& source);
// The release body's selection rules; throws InstallError with the no-package message.
HomebrewRelease parseHomebrewRelease(const QByteArray& body, const HomebrewSource& source);
// Whether a download URL, as written in the release, names the package host.
bool isAcceptedPackageURL(const QString& text, const HomebrewSource& source);

// Blocking: digest (when one is expected), signature, assessment. Throws InstallError,
// or std::filesystem::filesystem_error when the file cannot be read.
void verifyHomebrewPackage(const fs::path& package, const std::optional<QString>& expectedSHA256,
                           const PackageCheckTools& tools = {});
bool isOfficialHomebrewSignature(const QString& pkgutilOutput);
QString hexDigest(const QByteArray& digest);
// SHA-256 of a whole file in one pass (memory-mapped when possible).
QByteArray sha256OfFile(const fs::path& file);

// Opens the package with the desktop's default application; true when it was handed
// over. Without a desktop session there is nothing to open it with.
bool openInstaller(const fs::path& package);

}  // namespace TerminalDeveloperTools

// The outcome of one download: the verified package, or the message of its failure.
struct HomebrewDownloadResult {
  std::optional<std::filesystem::path> package;
  QString errorMessage;
};

// Starts obtaining a verified package. What it creates is a child of `owner`, so that
// destroying `owner` cancels it; it calls `finish` once, unless `owner` goes first.
using HomebrewDownloadOperation =
    std::function<void(QObject* owner, std::function<void(const HomebrewDownloadResult&)> finish)>;

struct HomebrewDownloadOptions {
  TerminalDeveloperTools::HomebrewSource source = TerminalDeveloperTools::HomebrewSource::standard();
  TerminalDeveloperTools::PackageCheckTools tools;
  std::filesystem::path temporaryFolder;  // empty: the system's temporary folder
  // A transfer that moves no byte for this long fails, as an idle request would.
  std::chrono::milliseconds idleTimeout{60000};
};

namespace TerminalDeveloperTools {

// The release, or the user-facing message of why there is none.
struct HomebrewReleaseOutcome {
  std::optional<HomebrewRelease> release;
  QString errorMessage;
};

// Asks for the latest release with a plain GET; `done` runs once when the reply has
// been judged (not when the reply is aborted). The reply belongs to `network`.
QNetworkReply* fetchHomebrewRelease(QNetworkAccessManager& network, const HomebrewDownloadOptions& options,
                                    std::function<void(const HomebrewReleaseOutcome&)> done);

// The card's download operation: a new HomebrewPackageDownload under the owner.
HomebrewDownloadOperation downloadHomebrewPackage(HomebrewDownloadOptions options = {});

}  // namespace TerminalDeveloperTools

class HomebrewPackageDownload : public QObject {
  Q_OBJECT
 public:
  using Options = HomebrewDownloadOptions;

  explicit HomebrewPackageDownload(Options options, QObject* parent = nullptr);
  ~HomebrewPackageDownload() override;

  // Query, download, move, check; `finished` is emitted once, unless cancelled first.
  void start();
  // Stops whatever runs and removes what was downloaded; `finished` is not emitted.
  void cancel();
  bool isRunning() const { return running_; }

 signals:
  void finished(const tarrow::manager::HomebrewDownloadResult& result);

 private:
  struct Verification;

  void startDownload();
  void onDownloadReadyRead();
  void onDownloadReply();
  void startVerification();
  void finish(HomebrewDownloadResult result);
  void discardDownload();
  // Stops the transfer in progress, if any, without hearing from it again.
  void abandonReply();

  Options options_;
  QNetworkAccessManager* network_;
  QPointer<QNetworkReply> reply_;
  std::unique_ptr<QTemporaryFile> downloaded_;
  std::optional<TerminalDeveloperTools::HomebrewRelease> release_;
  std::shared_ptr<Verification> verification_;
  // The await of the verification work lives in this scope; a cancel deletes it so
  // that the work's late result is never heard.
  QPointer<QObject> verificationScope_;
  bool running_ = false;
};

}  // namespace tarrow::manager
