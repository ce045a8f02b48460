/*
 * Runs a compiled UI-element detector. compiledModel compiles a model package into a private
 * per-user cache, naming the entry by the package's stem and weight size and reusing it only while
 * its stamp equals a SHA-256 of the package's content. The constructor loads the model's function
 * for the chosen image size. detect letterboxes the image, runs the model, decodes the
 * "predictions" output into scored boxes as fractions of the image, and then applies greedy
 * non-maximum suppression.
 */
#include "tarrow/image/UIDetector.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>

#include <openssl/evp.h>

namespace tarrow::image {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void invalidOutput(const std::string& why) {
  throw UIDetector::Failure(UIDetector::Failure::Kind::invalidOutput, "the detector's output is invalid: " + why);
}

// A folder of this user's that no other user can write to: created 0700 when
// missing, refused when it is a link, someone else's, or open to others.
void requirePrivateFolder(const fs::path& path) {
  // EEXIST is accepted, and lstat rather than stat then inspects the path, so a symbolic link
  // there fails the folder test instead of being followed.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot create the model cache folder " + path.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    throw std::runtime_error("cannot inspect the model cache folder " + path.string() + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error("the model cache folder " + path.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) {
    throw std::runtime_error("the model cache folder " + path.string() + " belongs to another user");
  }
  // Any group or other permission bit at all is refused.
  if ((st.st_mode & 0077) != 0) {
    throw std::runtime_error("the model cache folder " + path.string() + " is open to other users");
  }
}

bool isPrivateFolderOfUser(const fs::path& path) {
  struct stat st {};
  // This check follows links and refuses only group and other write bits, which is looser than
  // requirePrivateFolder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 0022) == 0;
}

// Owns one EVP digest context. Copying is deleted so the context is freed exactly once.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 unavailable");
  }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_, data, size); }
  // Including the terminator keeps neighbouring strings apart: "ab" then "c" hashes differently
  // from "a" then "bc".
  void update(const std::string& s) { update(s.data(), s.size() + 1); }  // with its terminator as a separator
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, digest, &length);
    std::ostringstream out;
    // Each byte becomes two lowercase hex digits, so SHA-256 gives 64 characters.
    for (unsigned int i = 0; i < length; ++i) out << std::hex << std::setw(2) << std::setfill('0') << int(digest[i]);
    return out.str();
  }

 private:
  EVP_MD_CTX* ctx_;
};

// A file that cannot be opened reads as an empty string, which never equals a 64-character digest.
std::string readSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// This adds up (side / stride)² over the strides; for example, a stride of 8 at side 640
// contributes 80 × 80 = 6400 anchors.
std::size_t UIDetector::anchorCount(int side) {
  std::size_t n = 0;
  for (int stride : strides) {
    std::size_t cells = static_cast<std::size_t>(side / stride);
    n += cells * cells;
  }
  return n;
}

std::string UIDetector::weightSizeText(const fs::path& package) {
  std::error_code ec;
  auto size = fs::file_size(package / kWeightFile, ec);
  // A missing weight file gives "0" instead of throwing, so the entry name can still be formed.
  return ec ? std::string("0") : std::to_string(size);
}

std::string UIDetector::contentDigest(const fs::path& folder) {
  std::vector<fs::path> entries;
  // By default the iterator does not descend into linked folders; those are recorded as links
  // only.
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    entries.push_back(it->path());
  }
  // Sorting makes the digest independent of directory order. Renaming a file, changing a byte or
  // changing a link target all change the result.
  std::sort(entries.begin(), entries.end());
  Sha256 sha;
  for (const auto& entry : entries) {
    std::string relative = fs::relative(entry, folder).generic_string();
    auto status = fs::symlink_status(entry);
    if (fs::is_symlink(status)) {
      sha.update("link:" + relative);
      sha.update(fs::read_symlink(entry).string());
    }
    // A link to a file is compiled as the file it names, so its content counts too.
    std::error_code dangling;
    if (fs::is_regular_file(fs::status(entry, dangling))) {
      sha.update("file:" + relative);
      std::ifstream in(entry, std::ios::binary);
      if (!in) throw std::runtime_error("cannot read " + entry.string());
      char buffer[1 << 16];
      std::uint64_t size = 0;
      // The read fails on the last short block, but gcount still reports its bytes, so the tail is
      // hashed.
      while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        sha.update(buffer, static_cast<std::size_t>(in.gcount()));
        size += static_cast<std::uint64_t>(in.gcount());
      }
      sha.update(std::to_string(size));
    } else if (fs::is_directory(status)) {
      sha.update("dir:" + relative);
    }
  }
  return sha.hex();
}

fs::path UIDetector::cacheFolder(const std::optional<std::string>& tmpdir, const fs::path& sharedTemporary) {
  fs::path base;
  // TMPDIR is used only when it is non-empty, absolute and a private folder of this user.
  // Otherwise a per-uid folder is used, such as "qel-tarrow-501" for uid 501.
  if (tmpdir && !tmpdir->empty() && fs::path(*tmpdir).is_absolute() && isPrivateFolderOfUser(*tmpdir)) {
    base = *tmpdir;
  } else {
    // A shared temporary folder: another user could plant a model there, so
    // work inside a folder of our own.
    base = sharedTemporary / ("qel-tarrow-" + std::to_string(::geteuid()));
    requirePrivateFolder(base);
  }
  fs::path folder = base / kCacheFolderName;
  // The cache folder itself must pass the strict check, whichever base was chosen.
  requirePrivateFolder(folder);
  return folder;
}

fs::path UIDetector::cacheFolder() {
  const char* tmpdir = ::getenv("TMPDIR");
  return cacheFolder(tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt);
}

fs::path UIDetector::compiledModel(const fs::path& package) {
  // This is called only for its error; the manifest itself is not used.
  vision::Model::readManifest(package);  // a clear error for a folder that is no model
  fs::path folder = cacheFolder();
  std::string digest = contentDigest(package);
  // The entry is named by the package's stem and weight size, but reused only
  // while its stamp matches the package's content: a model replaced by one of
  // the same size must not run the old weights.
  fs::path target = folder / (package.stem().string() + "-" + weightSizeText(package) + ".mlmodelc");
  std::error_code ec;
  // symlink_status lets an existing link count as an entry. The stamp is what decides whether it
  // is reused.
  if (fs::exists(fs::symlink_status(target, ec)) && readSmallFile(target / kStampName) == digest) return target;

  // The model is compiled and stamped under its own name and only then renamed to target, so an
  // entry found at target already carries its stamp.
  fs::path compiled = vision::Model::compileModel(package, folder);
  {
    std::ofstream stamp(compiled / kStampName, std::ios::binary | std::ios::trunc);
    stamp << digest;
    if (!stamp.flush()) {
      fs::remove_all(compiled, ec);
      throw std::runtime_error("cannot write the model cache entry " + compiled.string());
    }
  }
  // The stale entry has to go first, because renaming a folder onto a non-empty folder fails.
  fs::remove_all(target, ec);  // an entry that does not match its stamp; failure shows in the rename
  fs::rename(compiled, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(compiled, ignored);
    // Another process may have put the same entry in place meanwhile.
    if (readSmallFile(target / kStampName) == digest) return target;
    throw fs::filesystem_error("cannot move the compiled model into the cache", compiled, target, ec);
  }
  return target;
}

UIDetector::UIDetector(const fs::path& modelURL, int imageSize, float confidenceThreshold)
    : confidenceThreshold(confidenceThreshold), imageSize_(imageSize) {
  // IoU threshold and cap on kept boxes used by detect.
  nmsThreshold = 0.1;
  maxDetections = 300;
  if (imageSize <= 0) throw std::invalid_argument("the detector's image size must be positive");
  // A path that is already .mlmodelc is loaded as it is, skipping compilation and the cache.
  fs::path compiled = modelURL.extension() == ".mlmodelc" ? modelURL : compiledModel(modelURL);
  vision::ModelConfiguration configuration;
  // For example, image size 640 selects the function "detect_640".
  configuration.functionName = "detect_" + std::to_string(imageSize);
  model_ = vision::Model::load(compiled, configuration);
}

std::vector<UIDetector::Box> UIDetector::detect(const desktop::Raster& image) {
  Letterbox letterbox(image.width(), image.height(), imageSize_);
  std::map<std::string, vision::MultiArray> inputs;
  inputs.emplace("image", letterbox.tensor(image));
  auto outputs = model_->predict(inputs);
  auto it = outputs.find("predictions");
  if (it == outputs.end()) invalidOutput("there is no \"predictions\" output");
  auto boxes = decode(it->second, letterbox, confidenceThreshold);
  return nonMaximumSuppression(std::move(boxes), nmsThreshold, maxDetections);
}

std::vector<UIDetector::Box> UIDetector::decode(const vision::MultiArray& predictions, const Letterbox& letterbox,
                                                float threshold) {
  const int side = letterbox.side;
  const std::size_t n = anchorCount(side);
  // The output must have 5 channels for each anchor, 4 dimensions with 5 in the second, and 16-bit
  // elements; any mismatch throws invalidOutput.
  if (predictions.count() != 5 * n) invalidOutput("it holds " + std::to_string(predictions.count()) + " values, not " + std::to_string(5 * n));
  const auto& shape = predictions.shape();
  if (shape.size() != 4) invalidOutput("it has " + std::to_string(shape.size()) + " dimensions, not 4");
  if (shape[1] != 5) invalidOutput("its second dimension is not 5");
  if (predictions.dataType() != vision::MultiArrayDataType::float16) invalidOutput("its elements are not 16-bit floats");

  const auto& st = predictions.strides();
  const std::size_t s1 = static_cast<std::size_t>(st[1]), s2 = static_cast<std::size_t>(st[2]),
                    s3 = static_cast<std::size_t>(st[3]);
  const std::size_t d = static_cast<std::size_t>(shape[3]);
  std::vector<Box> boxes;
  std::size_t i = 0;
  for (int stride : strides) {
    const int cells = side / stride;
    const float s = static_cast<float>(stride);
    for (int r = 0; r < cells; ++r) {
      for (int c = 0; c < cells; ++c, ++i) {
        // Anchor i is split over dimensions 2 and 3, so a flat last dimension works too: with
        // shape [1, 5, 1, n], d = n and base = i × s3. Channel k of the anchor is at base + k ×
        // s1.
        const std::size_t base = (i / d) * s2 + (i % d) * s3;
        const float v0 = predictions.value(base);
        // A logistic function of channel 0 gives the score. The negated comparison also skips NaN.
        const float score = 1.0f / (1.0f + std::exp(-v0));
        if (!(score > threshold)) continue;
        // The anchor sits at its cell's centre in letterbox pixels; stride 8, c = 2, r = 0 gives
        // (20, 4).
        const float cx = (static_cast<float>(c) + 0.5f) * s, cy = (static_cast<float>(r) + 0.5f) * s;
        const float v1 = predictions.value(base + s1), v2 = predictions.value(base + 2 * s1),
                    v3 = predictions.value(base + 3 * s1), v4 = predictions.value(base + 4 * s1);
        // Channels 1 to 4 are the distances to the left, top, right and bottom edges in stride
        // units; stride 8 with v1 = 1 and v3 = 2 gives left = cx − 8 and width 24.
        const float left = cx - s * v1, top = cy - s * v2, width = s * (v1 + v3), height = s * (v2 + v4);
        if (auto rect = letterbox.normalized(desktop::Rect(left, top, width, height))) boxes.push_back({*rect, score});
      }
    }
  }
  return boxes;
}

std::vector<UIDetector::Box> UIDetector::nonMaximumSuppression(std::vector<Box> boxes, double threshold, int limit) {
  // The sort is stable, so boxes with equal scores keep the decode order.
  std::stable_sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.score > b.score; });
  std::vector<Box> kept;
  auto area = [](const desktop::Rect& r) { return r.absWidth() * r.absHeight(); };
  for (const Box& box : boxes) {
    // A limit of zero or less keeps no boxes.
    if (static_cast<std::int64_t>(kept.size()) >= limit) break;
    bool suppressed = false;
    for (const Box& k : kept) {
      desktop::Rect inter = box.rect.intersection(k.rect);
      double overlap = 0;
      if (!inter.isNull()) {
        double i = area(inter);
        double denominator = area(box.rect) + area(k.rect) - i;
        // A union with no area leaves the overlap at 0, so that box is never suppressed by it.
        if (denominator > 0) overlap = i / denominator;
      }
      // For example, two boxes of area 100 sharing 20 give 20 / 180 ≈ 0.11, which the default 0.1
      // suppresses.
      if (overlap > threshold) {
        suppressed = true;
        break;
      }
    }
    if (!suppressed) kept.push_back(box);
  }
  return kept;
}

}  // namespace tarrow::image
