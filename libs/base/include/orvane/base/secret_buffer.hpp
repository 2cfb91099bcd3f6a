#pragma once
// Bytes of a secret (a token, a secret environment value). The memory is overwritten with
// zeros before it is released, also when the buffer grows or is moved from. The type has no
// conversion to text for printing; `view` exists for the few places that must hand it on.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvane::base {

class SecretBuffer {
public:
  SecretBuffer() = default;
  explicit SecretBuffer(std::string_view text);
  explicit SecretBuffer(std::span<const std::uint8_t> bytes);
  SecretBuffer(const SecretBuffer& other);
  SecretBuffer& operator=(const SecretBuffer& other);
  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  ~SecretBuffer();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

  void append(std::span<const std::uint8_t> bytes);
  void clear();

  friend bool operator==(const SecretBuffer& a, const SecretBuffer& b);

private:
  void assign(const std::uint8_t* bytes, std::size_t length);
  void release();

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Overwrites memory with zeros in a way the compiler does not remove.
void secure_zero(void* memory, std::size_t length);

}  // namespace orvane::base
