/*
 * Implements MultiArray's element types and storage. It converts the two type names, converts
 * between float and half bit by bit, and keeps a zero-filled row-major buffer whose elements are
 * read and written as floats by flat offset. float16 elements are converted on every access.
 */
#include "tarrow/vision/MultiArray.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace tarrow::vision {

std::string toString(MultiArrayDataType type) {
  return type == MultiArrayDataType::float16 ? "float16" : "float32";
}

// Names must match exactly, case included.
MultiArrayDataType multiArrayDataType(const std::string& name) {
  if (name == "float16") return MultiArrayDataType::float16;
  if (name == "float32") return MultiArrayDataType::float32;
  throw std::invalid_argument("unknown element type \"" + name + "\"");
}

// Works on the float's bits: the sign moves from bit 31 to bit 15, the exponent is rebiased from
// 127 to 15, and the mantissa is cut from 23 to 10 bits, rounding to nearest with ties to even.
std::uint16_t floatToHalf(float value) {
  std::uint32_t f = std::bit_cast<std::uint32_t>(value);
  std::uint32_t sign = (f >> 16) & 0x8000u;
  std::uint32_t exponent = (f >> 23) & 0xFFu;
  std::uint32_t mantissa = f & 0x7FFFFFu;
  // Infinity keeps a zero mantissa; any NaN becomes a NaN with only the top mantissa bit set.
  if (exponent == 0xFF) return static_cast<std::uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0));  // inf / NaN
  int e = static_cast<int>(exponent) - 127 + 15;
  // For example, 65536.0f has exponent field 143, so e is 31 and the result is infinity.
  if (e >= 0x1F) return static_cast<std::uint16_t>(sign | 0x7C00u);  // overflow to infinity
  if (e <= 0) {
    // Below e = -10 even the restored leading bit is under half the smallest subnormal, so only
    // the sign is kept.
    if (e < -10) return static_cast<std::uint16_t>(sign);  // underflow to zero
    mantissa |= 0x800000u;
    // Subnormal result: restore the leading bit and shift right by 14 - e. For example, 2^-24 has
    // e = -9, a shift of 23, and gives 1, the smallest subnormal.
    int shift = 14 - e;
    std::uint32_t half = mantissa >> shift;
    std::uint32_t rest = mantissa & ((1u << shift) - 1);
    std::uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1))) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  std::uint32_t half = sign | (static_cast<std::uint32_t>(e) << 10) | (mantissa >> 13);
  std::uint32_t rest = mantissa & 0x1FFFu;
  // For example, 65520.0f is a tie above 65504 with an odd mantissa, so the carry reaches the
  // exponent and gives infinity.
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1))) ++half;  // may carry into the exponent: correct
  return static_cast<std::uint16_t>(half);
}

float halfToFloat(std::uint16_t h) {
  std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  std::uint32_t exponent = (h >> 10) & 0x1Fu;
  std::uint32_t mantissa = h & 0x3FFu;
  std::uint32_t f;
  if (exponent == 0) {
    if (mantissa == 0) {
      f = sign;
    } else {
      // Shifts a subnormal left until the leading bit 0x400 appears, counting the shifts in e. For
      // example, 0x0001 takes ten shifts, so e is 9, the exponent is 127-15-9 = 103, and the
      // result is 2^-24.
      int e = -1;
      do {
        ++e;
        mantissa <<= 1;
      } while (!(mantissa & 0x400u));
      f = sign | (static_cast<std::uint32_t>(127 - 15 - e) << 23) | ((mantissa & 0x3FFu) << 13);
    }
  } else if (exponent == 0x1F) {
    // Infinity and NaN keep their mantissa, widened by 13 bits.
    f = sign | 0x7F800000u | (mantissa << 13);
  } else {
    f = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
  }
  return std::bit_cast<float>(f);
}

MultiArray::MultiArray(std::vector<std::int64_t> shape, MultiArrayDataType type)
    : shape_(std::move(shape)), type_(type) {
  // The count is the product of the dimensions: 1 for an empty shape, 0 when any dimension is 0.
  count_ = 1;
  for (auto d : shape_) {
    if (d < 0) throw std::invalid_argument("negative array dimension");
    count_ *= static_cast<std::size_t>(d);
  }
  strides_.assign(shape_.size(), 1);
  // Strides count elements from the last dimension back; for example, shape {2,3,4} gives
  // {12,4,1}.
  for (std::size_t i = shape_.size(); i-- > 1;) strides_[i - 1] = strides_[i] * shape_[i];
  storage_.assign(count_ * elementSize(), 0);
}

// offset counts elements, not bytes, and must stay below count().
float MultiArray::value(std::size_t offset) const {
  if (type_ == MultiArrayDataType::float16) {
    std::uint16_t h;
    std::memcpy(&h, storage_.data() + offset * 2, 2);
    return halfToFloat(h);
  }
  float f;
  std::memcpy(&f, storage_.data() + offset * 4, 4);
  return f;
}

void MultiArray::setValue(std::size_t offset, float value) {
  if (type_ == MultiArrayDataType::float16) {
    std::uint16_t h = floatToHalf(value);
    std::memcpy(storage_.data() + offset * 2, &h, 2);
  } else {
    std::memcpy(storage_.data() + offset * 4, &value, 4);
  }
}

}  // namespace tarrow::vision
