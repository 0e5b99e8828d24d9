/*
 * Wraps bytes in a shared, immutable vector, so copying a Data copies only a shared_ptr. Every
 * accessor reads through that pointer, which each constructor sets.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Immutable bytes in a shared buffer: copies share the buffer, nothing duplicates the bytes.
class Data {
 public:
  // Every default-constructed Data shares the one static empty buffer, so sharesBufferWith is true
  // between any two of them.
  Data() : bytes_(emptyBuffer()) {}
  explicit Data(std::vector<std::uint8_t> bytes)
      : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}
  explicit Data(std::string_view text) : Data(std::vector<std::uint8_t>(text.begin(), text.end())) {}

  std::size_t size() const noexcept { return bytes_->size(); }
  bool empty() const noexcept { return bytes_->empty(); }
  const std::uint8_t* data() const noexcept { return bytes_->data(); }
  std::span<const std::uint8_t> bytes() const noexcept { return {bytes_->data(), bytes_->size()}; }
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(bytes_->data()), bytes_->size()};
  }
  std::string string() const { return std::string(view()); }
  // True when both values share one buffer.
  bool sharesBufferWith(const Data& other) const noexcept { return bytes_ == other.bytes_; }

  // Compares contents, not buffers: two separately built Data values with equal bytes are equal
  // even though sharesBufferWith is false.
  friend bool operator==(const Data& a, const Data& b) { return a.view() == b.view(); }

 private:
  static std::shared_ptr<const std::vector<std::uint8_t>> emptyBuffer() {
    static const auto e = std::make_shared<const std::vector<std::uint8_t>>();
    return e;
  }
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

}  // namespace platform
