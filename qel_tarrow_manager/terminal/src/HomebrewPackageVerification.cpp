// The pure and blocking parts of obtaining the Homebrew package: which release asset
// is accepted, and the checks a downloaded package must pass.
#include "tarrow/manager/HomebrewPackageDownload.h"
#include "tarrow/manager/TerminalDeveloperToolsTexts.h"
#include "tarrow/manager/TerminalServiceConfiguration.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tarrow::manager::TerminalDeveloperTools {

namespace texts = developer_tools_texts;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

// Spaces, tabs and the other space separators; never line breaks.
bool isHorizontalSpace(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

// Strips tabs and Unicode space separators from both ends only, so "\t 1. Signer \t" becomes "1.
// Signer" while inner spaces and any line breaks stay.
QString trimmedHorizontally(const QString& line) {
  qsizetype begin = 0, end = line.size();
  while (begin < end && isHorizontalSpace(line[begin])) ++begin;
  while (end > begin && isHorizontalSpace(line[end - 1])) --end;
  return line.mid(begin, end - begin);
}

// The scheme and host exactly as the release wrote them ("HTTPS://GitHub.com" is not
// "https://github.com", though a URL parser would fold the case of both).
struct WrittenParts {
  QString scheme;
  QString host;
};

std::optional<WrittenParts> writtenParts(const QString& text) {
  qsizetype colon = text.indexOf(u':');
  // colon <= 0 rejects both a missing colon (-1) and an empty scheme.
  if (colon <= 0 || text.mid(colon, 3) != QStringLiteral("://")) return std::nullopt;
  WrittenParts parts;
  parts.scheme = text.left(colon);
  qsizetype start = colon + 3;
  qsizetype end = start;
  while (end < text.size() && text[end] != u'/' && text[end] != u'?' && text[end] != u'#') ++end;
  QString authority = text.mid(start, end - start);
  if (qsizetype at = authority.lastIndexOf(u'@'); at >= 0) authority = authority.mid(at + 1);
  if (authority.startsWith(u'[')) {
    qsizetype close = authority.indexOf(u']');
    // An unclosed '[' leaves the whole authority as the host.
    parts.host = close < 0 ? authority : authority.left(close + 1);
  } else {
    qsizetype portColon = authority.indexOf(u':');
    parts.host = portColon < 0 ? authority : authority.left(portColon);
  }
  return parts;
}

}  // namespace

// Built once on the first call and returned by reference to every caller after that.
const HomebrewSource& HomebrewSource::standard() {
  static const HomebrewSource source{
      QUrl(QStringLiteral("https://api.github.com/repos/Homebrew/brew/releases/latest")),
      QStringLiteral("https"),
      QStringLiteral("github.com"),
      QStringLiteral("brew.sh"),
  };
  return source;
}

QString noPackageMessage(const HomebrewSource& source) {
  return q(texts::noPackagePrefix) + source.websiteHost + q(texts::noPackageSuffix);
}

// Accepts a link only when the text as written and the URL Qt parses both name exactly the
// configured scheme and host. The decoded path must then begin with kPackagePathPrefix and contain
// no "." or ".." segment.
bool isAcceptedPackageURL(const QString& text, const HomebrewSource& source) {
  QUrl url(text, QUrl::StrictMode);
  if (!url.isValid()) return false;
  auto written = writtenParts(text);
  if (!written || written->scheme != source.packageScheme || written->host != source.packageHost) return false;
  // What will really be fetched must agree with what was written.
  if (url.scheme() != source.packageScheme || url.host() != source.packageHost) return false;
  // Fully decoding first means "%2E%2E" is seen as ".." by the segment check below.
  QString path = url.path(QUrl::FullyDecoded);
  if (!path.startsWith(QString::fromLatin1(kPackagePathPrefix))) return false;
  // Dot segments would lead out of the release downloads once the server resolves them.
  const QStringList segments = path.split(u'/');
  for (const QString& segment : segments) {
    if (segment == QStringLiteral(".") || segment == QStringLiteral("..")) return false;
  }
  return true;
}

// Every rejection throws the same "no package" error, so callers cannot tell a malformed body from
// a release without the asset. The digest is optional and is stored only when it carries a
// "sha256:" prefix.
HomebrewRelease parseHomebrewRelease(const QByteArray& body, const HomebrewSource& source) {
  const InstallError noPackage(noPackageMessage(source));
  QJsonParseError parseError;
  QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) throw noPackage;
  QJsonObject top = document.object();
  QJsonValue tag = top.value(QStringLiteral("tag_name"));
  if (!tag.isString()) throw noPackage;
  HomebrewRelease release;
  release.version = tag.toString();
  // The version becomes part of a file name inside the private folder.
  if (release.version.contains(u'/') || release.version.contains(QChar(u'\0'))) throw noPackage;
  QJsonValue assets = top.value(QStringLiteral("assets"));
  if (!assets.isArray()) throw noPackage;
  std::optional<QJsonObject> chosen;
  for (const QJsonValue& asset : assets.toArray()) {
    if (!asset.isObject()) throw noPackage;
    // Scanning continues past a match so that a non-object entry anywhere in the list still
    // rejects the whole release.
    if (chosen) continue;
    QJsonValue name = asset.toObject().value(QStringLiteral("name"));
    if (name.isString() && name.toString() == QString::fromLatin1(kPackageAssetName)) chosen = asset.toObject();
  }
  if (!chosen) throw noPackage;
  QJsonValue link = chosen->value(QStringLiteral("browser_download_url"));
  if (!link.isString() || !isAcceptedPackageURL(link.toString(), source)) throw noPackage;
  release.packageURL = QUrl(link.toString(), QUrl::StrictMode);
  QJsonValue digest = chosen->value(QStringLiteral("digest"));
  if (digest.isString() && digest.toString().startsWith(QStringLiteral("sha256:"))) {
    // mid(7) drops the seven characters of "sha256:". Lowercasing makes the value comparable with
    // hexDigest, because toHex emits lowercase.
    release.sha256 = digest.toString().mid(7).toLower();
  }
  return release;
}

QString hexDigest(const QByteArray& digest) { return QString::fromLatin1(digest.toHex()); }

// Hashes a non-empty regular file through a read-only mapping. An empty or special file, a failed
// fstat or a failed mmap falls back to reading in 64 KiB chunks. Open and read errors throw
// filesystem_error carrying errno, and the descriptor is closed on every path.
QByteArray sha256OfFile(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fs::filesystem_error("cannot read the package", file, std::error_code(errno, std::generic_category()));
  QCryptographicHash hash(QCryptographicHash::Sha256);
  struct stat info {};
  bool hashed = false;
  // mmap with length zero fails, so empty files go straight to the read loop, which stops at once
  // and yields the digest of no bytes.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    void* mapped = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
      hash.addData(QByteArrayView(static_cast<const char*>(mapped), static_cast<qsizetype>(info.st_size)));
      ::munmap(mapped, static_cast<size_t>(info.st_size));
      hashed = true;
    }
  }
  if (!hashed) {
    char buffer[1 << 16];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // errno is saved first because close may overwrite it.
        int error = errno;
        ::close(fd);
        throw fs::filesystem_error("cannot read the package", file, std::error_code(error, std::generic_category()));
      }
      if (n == 0) break;
      hash.addData(QByteArrayView(buffer, n));
    }
  }
  ::close(fd);
  return hash.result();
}

// All three must hold: the status line, the notarization line, and a first line starting "1. "
// that has the signer prefix and team suffix. Only the first "1. " line counts, so a matching
// signer further down cannot pass.
bool isOfficialHomebrewSignature(const QString& pkgutilOutput) {
  bool statusLine = false, notarized = false;
  std::optional<QString> signer;
  const QStringList pieces = pkgutilOutput.split(u'\n', Qt::SkipEmptyParts);
  for (const QString& piece : pieces) {
    QString line = trimmedHorizontally(piece);
    if (line == q(texts::signatureStatusLine)) statusLine = true;
    if (line == q(texts::notarizationLine)) notarized = true;
    if (!signer && line.startsWith(QStringLiteral("1. "))) signer = line;
  }
  return statusLine && notarized && signer && signer->startsWith(q(texts::signerLinePrefix)) &&
         signer->endsWith(q(texts::signerTeamSuffix));
}

// Checks run in order: digest (only when one was published), then pkgutil, then spctl, and each
// failure throws its own error. spctl passes only when runTool returns output, which needs exit
// status 0 and valid UTF-8.
void verifyHomebrewPackage(const fs::path& package, const std::optional<QString>& expectedSHA256,
                           const PackageCheckTools& tools) {
  if (expectedSHA256 && hexDigest(sha256OfFile(package)) != *expectedSHA256) {
    throw InstallError(q(texts::digestMismatch));
  }
  auto signature = runTool(tools.pkgutil, {"--check-signature", package.string()});
  if (!signature || !isOfficialHomebrewSignature(QString::fromStdString(*signature))) {
    throw InstallError(q(texts::notOfficialSignature));
  }
  if (!runTool(tools.spctl, {"--assess", "--type", "install", package.string()})) {
    throw InstallError(q(texts::assessmentFailed));
  }
}

bool openInstaller(const fs::path& package) {
  // Without a QGuiApplication, for example under a bare QCoreApplication or none at all, the
  // desktop service cannot be used, so this reports failure.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(package.string())));
}

}  // namespace tarrow::manager::TerminalDeveloperTools
