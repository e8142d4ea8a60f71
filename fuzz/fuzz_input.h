// Reading a fuzzer's input piece by piece: small numbers from the front, the rest as bytes
// or text. Reads past the end give zeros, so every input is usable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brisel::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t word() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
  // One of `count` choices (count > 0).
  std::size_t pick(std::size_t count) { return byte() % count; }

  std::vector<std::uint8_t> rest_bytes() {
    std::vector<std::uint8_t> bytes(data_ + at_, data_ + size_);
    at_ = size_;
    return bytes;
  }
  std::string rest_text() {
    std::string text(reinterpret_cast<const char*>(data_) + at_, size_ - at_);
    at_ = size_;
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace brisel::fuzz
