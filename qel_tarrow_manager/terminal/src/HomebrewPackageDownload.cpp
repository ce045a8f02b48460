/*
 * Obtains the Homebrew package in stages on the main thread: fetchHomebrewRelease asks for and
 * parses the latest release, startDownload streams the chosen asset into a temporary file,
 * onDownloadReply judges the finished transfer, and startVerification passes the file to a worker
 * that moves it into a new private folder and runs the package checks. Each path that is not
 * cancelled ends in finish, which clears running_ and emits finished. The callbacks check running_
 * and reply_ so that late calls are ignored. cancel aborts the reply and deletes the partial file,
 * and it uses the mutex-guarded Verification it shares with the worker to remove whatever the
 * worker produced.
 */
#include "tarrow/manager/HomebrewPackageDownload.h"

#include "tarrow/manager/TerminalDeveloperToolsTexts.h"
#include "tarrow/manager/platform/AwaitFuture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <mutex>
#include <sys/stat.h>

namespace tarrow::manager {

namespace texts = developer_tools_texts;
namespace fs = std::filesystem;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

QString systemMessage(const std::error_code& error) { return QString::fromStdString(error.message()); }

// The HTTP status of a reply, when the server answered at all.
std::optional<int> httpStatus(QNetworkReply* reply) {
  QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return std::nullopt;
  return status.toInt();
}

// A reply that ended without a complete HTTP answer: the system's own error.
bool isTransportFailure(QNetworkReply* reply) {
  // A reply that carries an error but has no status, or has status 200, broke off mid-transfer,
  // for example a reset after the 200 header. The caller shows the system's errorString for it. A
  // 404 has a status, so the caller uses its own text instead.
  if (reply->error() == QNetworkReply::NoError) return false;
  auto status = httpStatus(reply);
  return !status || *status == 200;
}

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace

// Shared between the main thread and the worker that moves and checks the package, so
// that a cancel at any moment still leaves nothing behind.
struct HomebrewPackageDownload::Verification {
  std::mutex mutex;
  bool cancelled = false;
  std::optional<fs::path> deliveredFolder;  // a checked package not yet handed over
};

HomebrewPackageDownload::HomebrewPackageDownload(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), network_(new QNetworkAccessManager(this)) {
  // Resolved once so that the temporary file and the worker's package folder share one parent.
  // fs::rename cannot move a file across file systems.
  if (options_.temporaryFolder.empty()) options_.temporaryFolder = fs::temp_directory_path();
}

// Cancelling here removes the reply, the partial file and any delivered folder without emitting
// finished.
HomebrewPackageDownload::~HomebrewPackageDownload() { cancel(); }

HomebrewDownloadOperation TerminalDeveloperTools::downloadHomebrewPackage(HomebrewDownloadOptions options) {
  // Each call builds a new download as a child of owner. The connection uses owner as its context,
  // so once owner is destroyed, finish is never called.
  return [options](QObject* owner, std::function<void(const HomebrewDownloadResult&)> finish) {
    auto* download = new HomebrewPackageDownload(options, owner);
    QObject::connect(download, &HomebrewPackageDownload::finished, owner,
            [finish = std::move(finish)](const HomebrewDownloadResult& result) { finish(result); });
    download->start();
  };
}

QNetworkReply* TerminalDeveloperTools::fetchHomebrewRelease(QNetworkAccessManager& network,
                                                            const HomebrewDownloadOptions& options,
                                                            std::function<void(const HomebrewReleaseOutcome&)> done) {
  QNetworkRequest request(options.source.latestReleaseURL);
  // setTransferTimeout aborts a transfer that receives no data for this many milliseconds. The
  // default of 60000 fits in an int.
  request.setTransferTimeout(static_cast<int>(options.idleTimeout.count()));
  QNetworkReply* reply = network.get(request);
  // The reply is the context, not this, so abandonReply's disconnect(this) does not remove this
  // connection. An aborted fetch still reaches done. deleteLater defers the deletion, so the
  // status and body can still be read below.
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, source = options.source, done = std::move(done)] {
    reply->deleteLater();
    if (isTransportFailure(reply)) return done({std::nullopt, reply->errorString()});
    if (httpStatus(reply) != 200) return done({std::nullopt, q(texts::releaseQueryFailed)});
    try {
      done({parseHomebrewRelease(reply->readAll(), source), {}});
    } catch (const InstallError& error) {
      done({std::nullopt, error.message()});
    }
  });
  return reply;
}

void HomebrewPackageDownload::start() {
  if (running_) return;
  running_ = true;
  release_.reset();
  reply_ = TerminalDeveloperTools::fetchHomebrewRelease(
      *network_, options_, [this](const TerminalDeveloperTools::HomebrewReleaseOutcome& outcome) {
        // After a cancel, running_ is already false when the aborted reply reports here.
        if (!running_) return;  // the abort of a cancel
        reply_ = nullptr;
        if (!outcome.release) return finish({std::nullopt, outcome.errorMessage});
        release_ = outcome.release;
        startDownload();
      });
}

void HomebrewPackageDownload::startDownload() {
  downloaded_ = std::make_unique<QTemporaryFile>(
      QString::fromStdString((options_.temporaryFolder / "qel-homebrew-download-XXXXXX").string()));
  if (!downloaded_->open()) {
    QString message = downloaded_->errorString();
    downloaded_.reset();
    return finish({std::nullopt, message});
  }
  QNetworkRequest request(release_->packageURL);
  request.setTransferTimeout(static_cast<int>(options_.idleTimeout.count()));
  reply_ = network_->get(request);
  // Each chunk goes straight to disk, so the whole package is never held in memory.
  connect(reply_, &QNetworkReply::readyRead, this, &HomebrewPackageDownload::onDownloadReadyRead);
  connect(reply_, &QNetworkReply::finished, this, &HomebrewPackageDownload::onDownloadReply);
}

void HomebrewPackageDownload::abandonReply() {
  if (!reply_) return;
  QNetworkReply* reply = reply_;
  reply_ = nullptr;
  reply->disconnect(this);  // its abort must not come back as a finished transfer
  reply->abort();
  reply->deleteLater();
}

void HomebrewPackageDownload::onDownloadReadyRead() {
  if (!reply_ || !downloaded_) return;
  QByteArray chunk = reply_->readAll();
  // A short write, for example on a full disk, abandons the reply so that neither readyRead nor
  // finished arrives after this finish.
  if (downloaded_->write(chunk) != chunk.size()) {
    QString message = downloaded_->errorString();
    abandonReply();
    discardDownload();
    finish({std::nullopt, message});
  }
}

void HomebrewPackageDownload::onDownloadReply() {
  // reply_ is cleared first so that a later cancel does not abort a reply that has already
  // finished.
  QNetworkReply* reply = reply_;
  reply_ = nullptr;
  reply->deleteLater();
  if (isTransportFailure(reply)) {
    discardDownload();
    return finish({std::nullopt, reply->errorString()});
  }
  if (httpStatus(reply) != 200) {
    discardDownload();
    return finish({std::nullopt, q(texts::downloadFailed)});
  }
  // These are the bytes not yet taken by readyRead. The flush puts them on disk before the worker
  // reads the file by its name.
  QByteArray rest = reply->readAll();
  if (downloaded_->write(rest) != rest.size() || !downloaded_->flush()) {
    QString message = downloaded_->errorString();
    discardDownload();
    return finish({std::nullopt, message});
  }
  startVerification();
}

void HomebrewPackageDownload::startVerification() {
  // From here the worker owns the downloaded file.
  fs::path downloadedFile = downloaded_->fileName().toStdString();
  // The name is taken before reset, and autoRemove is turned off so that destroying the
  // QTemporaryFile closes the file without deleting it.
  downloaded_->setAutoRemove(false);
  downloaded_->close();
  downloaded_.reset();

  verification_ = std::make_shared<Verification>();
  // awaitFuture delivers the result only while this scope exists. cancel deletes the scope, so a
  // cancelled result never reaches verified.
  verificationScope_ = new QObject(this);
  auto verified = [this](std::optional<HomebrewDownloadResult> result) {
    verificationScope_->deleteLater();
    verificationScope_.clear();
    {
      std::lock_guard lock(verification_->mutex);
      // The package now goes to the finished recipient. Clearing deliveredFolder stops a later
      // cancel from deleting it.
      verification_->deliveredFolder.reset();
    }
    verification_.reset();
    // The work catches every failure of its own; one that still escaped leaves no
    // package, and the user sees the plain download failure.
    finish(result ? std::move(*result) : HomebrewDownloadResult{std::nullopt, q(texts::downloadFailed)});
  };
  awaitFuture(verificationScope_.data(), QtConcurrent::run(
      [shared = verification_, downloadedFile, folderParent = options_.temporaryFolder, release = *release_,
       tools = options_.tools]() -> HomebrewDownloadResult {
        HomebrewDownloadResult result;
        fs::path folder =
            folderParent / ("qel-homebrew-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
        bool folderCreated = false;
        try {
          // Private, and never a folder someone else prepared: mkdir fails if it exists.
          if (::mkdir(folder.c_str(), 0700) != 0) {
            throw fs::filesystem_error("cannot create the download folder", folder,
                                       std::error_code(errno, std::generic_category()));
          }
          folderCreated = true;
          // The tag goes into the file name verbatim. The rename stays inside one parent folder.
          fs::path package = folder / ("Homebrew-" + release.version.toStdString() + ".pkg");
          fs::rename(downloadedFile, package);
          TerminalDeveloperTools::verifyHomebrewPackage(package, release.sha256, tools);
          result.package = package;
        } catch (const TerminalDeveloperTools::InstallError& error) {
          result.errorMessage = error.message();
        } catch (const fs::filesystem_error& error) {
          result.errorMessage = systemMessage(error.code());
        } catch (const std::exception& error) {
          result.errorMessage = QString::fromUtf8(error.what());
        }
        // On failure, the downloaded file is removed if it was never moved, and the folder is
        // removed together with anything already moved into it.
        if (!result.package) {
          removeQuietly(downloadedFile);
          if (folderCreated) removeQuietly(folder);
        }
        // Holding the lock while checking cancelled and recording the folder leaves two orders.
        // Either cancel later sees deliveredFolder and deletes it, or this code sees cancelled and
        // deletes the folder itself.
        std::lock_guard lock(shared->mutex);
        if (shared->cancelled) {
          if (result.package) removeQuietly(folder);
          return {std::nullopt, QString()};
        }
        if (result.package) shared->deliveredFolder = folder;
        return result;
      }),
      std::move(verified));
}

void HomebrewPackageDownload::finish(HomebrewDownloadResult result) {
  // running_ is cleared before the emit so that a slot may call start() again.
  running_ = false;
  emit finished(result);
}

void HomebrewPackageDownload::discardDownload() {
  if (!downloaded_) return;
  // Turning autoRemove back on makes the destructor delete the partial file.
  downloaded_->setAutoRemove(true);
  downloaded_.reset();  // closes and removes the partial file
}

void HomebrewPackageDownload::cancel() {
  if (!running_) return;
  running_ = false;
  abandonReply();
  discardDownload();
  if (verification_) {
    std::lock_guard lock(verification_->mutex);
    verification_->cancelled = true;
    // The worker already finished with a checked package that was never handed over.
    if (verification_->deliveredFolder) removeQuietly(*verification_->deliveredFolder);
  }
  // Deleting the scope synchronously drops the pending continuation. That continuation
  // dereferences verification_, which is reset on the next line.
  delete verificationScope_.data();
  verification_.reset();
}

}  // namespace tarrow::manager
