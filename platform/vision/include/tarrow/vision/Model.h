// The model runtime: ONNX models run with OpenCV's DNN module, packaged the
// way the perception engines expect models to be packaged.
//
// A model folder (".mlpackage" before compilation, ".mlmodelc" after) holds
// "manifest.json" and the ONNX files it names:
//
//   {"functions": {"detect_1280": {
//      "model": "model.onnx",
//      "inputs":  [{"name": "image", "shape": [1, 3, 1280, 1280], "dataType": "float16"}],
//      "outputs": [{"name": "predictions", "shape": [1, 5, 1, 33600], "dataType": "float16"}]}}}
//
// Element types are those of the model's interface: inputs of any element
// type are handed to the network as 32-bit floats, and outputs are returned
// in the declared type. Compiling a package validates it (manifest, every
// network loads, names and types) and writes the compiled folder.
//
// Thread-safety: `compileModel` and `load` are safe from any thread; one
// `Model` runs one prediction at a time (predictions are serialised).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarrow/vision/MultiArray.h"

namespace tarrow::vision {

// The model cannot be compiled, loaded or run; the message says why.
class ModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FeatureDescription {
  std::string name;
  std::vector<std::int64_t> shape;
  MultiArrayDataType dataType = MultiArrayDataType::float32;
};

struct FunctionDescription {
  std::string name;
  std::string modelFile;
  std::vector<FeatureDescription> inputs;
  std::vector<FeatureDescription> outputs;
};

struct ModelConfiguration {
  std::string functionName;  // empty: the only function of the model
};

class Model {
 public:
  static constexpr const char* kManifestName = "manifest.json";

  // Reads and checks a model folder's manifest. Throws ModelError.
  static std::vector<FunctionDescription> readManifest(const std::filesystem::path& folder);

  // Validates the package and writes its compiled form into a new folder
  // created inside `workDirectory`; returns that folder. Throws ModelError.
  static std::filesystem::path compileModel(const std::filesystem::path& package,
                                            const std::filesystem::path& workDirectory);

  // Loads one function of a compiled model folder. Throws ModelError.
  static std::shared_ptr<Model> load(const std::filesystem::path& compiled, const ModelConfiguration& configuration);

  const FunctionDescription& description() const { return description_; }

  // Runs the function on named inputs; returns its named outputs. Throws
  // ModelError for missing or misshapen inputs and failures of the network.
  std::map<std::string, MultiArray> predict(const std::map<std::string, MultiArray>& inputs);

  ~Model();

 private:
  struct Network;
  Model(FunctionDescription description, std::unique_ptr<Network> network);

  FunctionDescription description_;
  std::unique_ptr<Network> network_;
  std::mutex mutex_;
};

}  // namespace tarrow::vision
