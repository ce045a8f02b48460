// A dense n-dimensional array of numbers, the currency of model inputs and
// outputs: shape, element strides (row-major), element type and storage.
// Value type; not thread-safe for concurrent writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarrow::vision {

enum class MultiArrayDataType { float16, float32 };

std::string toString(MultiArrayDataType type);
// Throws std::invalid_argument for an unknown name.
MultiArrayDataType multiArrayDataType(const std::string& name);

// IEEE 754 half precision conversions (round to nearest, ties to even).
std::uint16_t floatToHalf(float value);
float halfToFloat(std::uint16_t bits);

class MultiArray {
 public:
  MultiArray() = default;
  // Zero-filled; throws std::invalid_argument for a negative dimension.
  MultiArray(std::vector<std::int64_t> shape, MultiArrayDataType type);

  const std::vector<std::int64_t>& shape() const { return shape_; }
  const std::vector<std::int64_t>& strides() const { return strides_; }
  MultiArrayDataType dataType() const { return type_; }
  std::size_t count() const { return count_; }
  std::size_t elementSize() const { return type_ == MultiArrayDataType::float16 ? 2 : 4; }

  void* dataPointer() { return storage_.data(); }
  const void* dataPointer() const { return storage_.data(); }

  // Element at a flat offset, converted to float.
  float value(std::size_t offset) const;
  void setValue(std::size_t offset, float value);

 private:
  std::vector<std::int64_t> shape_, strides_;
  MultiArrayDataType type_ = MultiArrayDataType::float32;
  std::size_t count_ = 0;
  std::vector<std::uint8_t> storage_;
};

}  // namespace tarrow::vision
