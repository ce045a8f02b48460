/*
 * Implements the model runtime on OpenCV's DNN module. readManifest parses manifest.json into
 * function descriptions. compileModel checks a package by loading every network, then copies the
 * manifest and the model files into a fresh folder. load picks one function of a compiled folder
 * and loads its ONNX network for the CPU. predict, under the model's mutex, widens each declared
 * input into a 32-bit float blob, runs the network for the declared outputs, and converts each
 * result back to its declared element type, rewrapping OpenCV exceptions as ModelError.
 */
#include "tarrow/vision/Model.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

namespace tarrow::vision {

namespace fs = std::filesystem;

// Holds the OpenCV network behind a pointer, so the public header declares Network without
// including OpenCV.
struct Model::Network {
  cv::dnn::Net net;
};

namespace {

// Parses one inputs or outputs list, and `where` prefixes each error. Each name must be non-empty
// and unique within the list. Each shape must be a non-empty list of positive integers. dataType
// falls back to float32 when absent.
std::vector<FeatureDescription> features(const nlohmann::json& list, const std::string& where) {
  if (!list.is_array() || list.empty()) throw ModelError(where + " must be a non-empty list");
  std::vector<FeatureDescription> out;
  std::set<std::string> names;
  for (const auto& f : list) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || f["name"].get<std::string>().empty())
      throw ModelError(where + ": every feature needs a name");
    FeatureDescription d;
    d.name = f["name"].get<std::string>();
    if (!names.insert(d.name).second) throw ModelError(where + ": feature \"" + d.name + "\" is listed twice");
    if (!f.contains("shape") || !f["shape"].is_array() || f["shape"].empty())
      throw ModelError(where + ": feature \"" + d.name + "\" needs a shape");
    for (const auto& s : f["shape"]) {
      // Zero is rejected too, so every declared array has at least one element; a value such as
      // 2.0 fails is_number_integer.
      if (!s.is_number_integer() || s.get<std::int64_t>() <= 0)
        throw ModelError(where + ": feature \"" + d.name + "\" has an invalid shape");
      d.shape.push_back(s.get<std::int64_t>());
    }
    // An unknown type name makes multiArrayDataType throw invalid_argument, which is rethrown as
    // ModelError naming the feature.
    try {
      d.dataType = multiArrayDataType(f.value("dataType", std::string("float32")));
    } catch (const std::invalid_argument& e) {
      throw ModelError(where + ": feature \"" + d.name + "\": " + e.what());
    }
    out.push_back(std::move(d));
  }
  return out;
}

// Reads an ONNX file and pins it to OpenCV's own backend on the CPU. An empty network and any
// cv::Exception both surface as ModelError.
cv::dnn::Net loadNetwork(const fs::path& file) {
  try {
    cv::dnn::Net net = cv::dnn::readNetFromONNX(file.string());
    // This ModelError is not a cv::Exception, so it passes the catch below unchanged.
    if (net.empty()) throw ModelError("the network in " + file.string() + " is empty");
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return net;
  } catch (const cv::Exception& e) {
    throw ModelError("the network in " + file.string() + " cannot be loaded: " + e.msg);
  }
}

// An existing target is overwritten; the failure comes back through the error code and is turned
// into ModelError.
void copyFile(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) throw ModelError("cannot copy " + from.string() + ": " + ec.message());
}

}  // namespace

Model::Model(FunctionDescription description, std::unique_ptr<Network> network)
    : description_(std::move(description)), network_(std::move(network)) {}

Model::~Model() = default;

std::vector<FunctionDescription> Model::readManifest(const fs::path& folder) {
  fs::path manifestPath = folder / kManifestName;
  std::ifstream in(manifestPath, std::ios::binary);
  // An unopenable manifest fails here, before any parsing.
  if (!in) throw ModelError("the model " + folder.string() + " has no readable " + kManifestName);
  nlohmann::json manifest;
  try {
    manifest = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    throw ModelError("the manifest of " + folder.string() + " is not JSON: " + e.what());
  }
  // The functions key must be a non-empty object whose keys are the function names.
  if (!manifest.is_object() || !manifest.contains("functions") || !manifest["functions"].is_object() ||
      manifest["functions"].empty())
    throw ModelError("the manifest of " + folder.string() + " lists no functions");
  std::vector<FunctionDescription> out;
  // nlohmann::json's default objects are ordered maps, so functions come out sorted by name rather
  // than in file order.
  for (const auto& [name, f] : manifest["functions"].items()) {
    std::string where = "function \"" + name + "\"";
    if (!f.is_object()) throw ModelError(where + " is not an object");
    FunctionDescription d;
    d.name = name;
    // A function without a model key uses model.onnx.
    d.modelFile = f.value("model", std::string("model.onnx"));
    fs::path file(d.modelFile);
    // Rejects empty and absolute names and names with a directory part, such as sub/model.onnx.
    if (file.empty() || file.is_absolute() || file.filename() != file)
      throw ModelError(where + ": the model file must be a plain file name inside the package");
    // A missing list defaults to null JSON, which features rejects as not a non-empty list.
    d.inputs = features(f.value("inputs", nlohmann::json()), where + " inputs");
    d.outputs = features(f.value("outputs", nlohmann::json()), where + " outputs");
    out.push_back(std::move(d));
  }
  return out;
}

// All checking happens before anything is written: each function's file must exist and load. files
// keeps distinct names, so functions sharing one file copy it once.
fs::path Model::compileModel(const fs::path& package, const fs::path& workDirectory) {
  auto functions = readManifest(package);
  std::set<std::string> files;
  for (const auto& f : functions) {
    fs::path file = package / f.modelFile;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) throw ModelError("the model file " + file.string() + " is missing");
    // The loaded network is discarded at once; only the successful load matters.
    loadNetwork(file);  // validates that the network can run here
    files.insert(f.modelFile);
  }
  // mkdtemp fills in the trailing XXXXXX of pattern's own buffer, so the same string then names
  // the created folder.
  std::string pattern = (workDirectory / "compile-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw ModelError("cannot create a folder in " + workDirectory.string());
  fs::path out(pattern);
  // A failed copy removes the half-written folder, ignoring removal errors, and rethrows the
  // original ModelError.
  try {
    copyFile(package / kManifestName, out / kManifestName);
    for (const auto& f : files) copyFile(package / f, out / f);
  } catch (...) {
    std::error_code ec;
    fs::remove_all(out, ec);
    throw;
  }
  return out;
}

// Chooses the named function, or the only one when no name is given; with several functions and no
// name it refuses.
std::shared_ptr<Model> Model::load(const fs::path& compiled, const ModelConfiguration& configuration) {
  auto functions = readManifest(compiled);
  const FunctionDescription* chosen = nullptr;
  if (configuration.functionName.empty()) {
    if (functions.size() != 1) throw ModelError("the model has several functions; name the one to load");
    chosen = &functions.front();
  } else {
    for (const auto& f : functions)
      if (f.name == configuration.functionName) chosen = &f;
    if (!chosen) throw ModelError("the model has no function \"" + configuration.functionName + "\"");
  }
  auto network = std::make_unique<Network>();
  network->net = loadNetwork(compiled / chosen->modelFile);
  // chosen points into functions, which is still alive here, and its description is copied into
  // the Model; the constructor is private, so plain new is used.
  return std::shared_ptr<Model>(new Model(*chosen, std::move(network)));
}

// Inputs that the description does not declare are ignored. Each declared input must be present
// with exactly the declared shape, in either element type.
std::map<std::string, MultiArray> Model::predict(const std::map<std::string, MultiArray>& inputs) {
  // The lock spans setInput through forward, since the network keeps the bound inputs between
  // those calls.
  std::lock_guard lock(mutex_);
  try {
    for (const auto& declared : description_.inputs) {
      auto it = inputs.find(declared.name);
      if (it == inputs.end()) throw ModelError("the input \"" + declared.name + "\" is missing");
      const MultiArray& array = it->second;
      if (array.shape() != declared.shape) throw ModelError("the input \"" + declared.name + "\" has the wrong shape");
      // cv::Mat takes int dimensions, so each int64 dimension is narrowed here.
      std::vector<int> sizes(array.shape().begin(), array.shape().end());
      cv::Mat blob(static_cast<int>(sizes.size()), sizes.data(), CV_32F);
      float* dst = blob.ptr<float>();
      if (array.dataType() == MultiArrayDataType::float32) {
        // The shapes match, so count() equals the blob's element count and the copy fills it
        // exactly.
        std::memcpy(dst, array.dataPointer(), array.count() * sizeof(float));
      } else {
        // The float16 storage is wrapped without copying. convertTo writes straight into the
        // blob's buffer, because wide already has the target size and type.
        cv::Mat half(1, static_cast<int>(array.count()), CV_16F, const_cast<void*>(array.dataPointer()));
        cv::Mat wide(1, static_cast<int>(array.count()), CV_32F, dst);
        half.convertTo(wide, CV_32F);
      }
      // Binds by the declared name, which has to match the input name inside the ONNX graph.
      network_->net.setInput(blob, declared.name);
    }
    std::vector<cv::String> names;
    for (const auto& o : description_.outputs) names.push_back(o.name);
    std::vector<cv::Mat> results;
    // forward returns results in the order of names, so results[i] pairs with
    // description_.outputs[i].
    network_->net.forward(results, names);
    if (results.size() != names.size()) throw ModelError("the network did not produce every output");

    std::map<std::string, MultiArray> out;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const cv::Mat& m = results[i];
      // The copies below read count() floats straight from m's buffer, which needs dense 32-bit
      // data.
      if (m.depth() != CV_32F || !m.isContinuous()) throw ModelError("the output \"" + names[i] + "\" is not dense floats");
      std::vector<std::int64_t> shape;
      // The shape comes from the network's result, not from the manifest's declaration.
      for (int d = 0; d < m.dims; ++d) shape.push_back(m.size[d]);
      MultiArray array(shape, description_.outputs[i].dataType);
      if (array.dataType() == MultiArrayDataType::float32) {
        std::memcpy(array.dataPointer(), m.ptr<float>(), array.count() * sizeof(float));
      } else {
        // Narrows into the array's storage in place, the same way inputs are widened above.
        cv::Mat wide(1, static_cast<int>(array.count()), CV_32F, const_cast<float*>(m.ptr<float>()));
        cv::Mat half(1, static_cast<int>(array.count()), CV_16F, array.dataPointer());
        wide.convertTo(half, CV_16F);
      }
      out.emplace(names[i], std::move(array));
    }
    return out;
  } catch (const cv::Exception& e) {
    // Only OpenCV failures are rewrapped; a ModelError thrown above passes through unchanged.
    throw ModelError(std::string("the model failed to run: ") + e.msg);
  }
}

}  // namespace tarrow::vision
