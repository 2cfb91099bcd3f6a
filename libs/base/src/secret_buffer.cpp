/*
 * Holds bytes in a heap block that is wiped before it is given back. The constructors and copy
 * assignment fill an object through assign, append grows the block, and release is where blocks
 * are wiped and freed, leaving a null pointer with zero size and capacity. A move hands the block
 * over and leaves the source in that same empty state.
 */
#include "orvane/base/secret_buffer.hpp"

#include <nettle/memops.h>
#include <string.h>

#include <cstring>
#include <utility>

namespace orvane::base {

void secure_zero(void* memory, std::size_t length) {
  // glibc's explicit_bzero, which the compiler may not leave out as a dead store.
  if (memory != nullptr && length > 0) ::explicit_bzero(memory, length);
}

SecretBuffer::SecretBuffer(std::string_view text) {
  assign(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

SecretBuffer::SecretBuffer(std::span<const std::uint8_t> bytes) { assign(bytes.data(), bytes.size()); }

SecretBuffer::SecretBuffer(const SecretBuffer& other) { assign(other.data_, other.size_); }

SecretBuffer& SecretBuffer::operator=(const SecretBuffer& other) {
  if (this != &other) {
    release();
    assign(other.data_, other.size_);
  }
  return *this;
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecretBuffer::~SecretBuffer() { release(); }

void SecretBuffer::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (size_ + bytes.size() > capacity_) {
    // Doubling keeps repeated small appends cheap, and a larger piece sets the capacity itself:
    // size 10, capacity 16 and 30 new bytes give max(32, 40) = 40.
    std::size_t capacity = std::max(capacity_ * 2, size_ + bytes.size());
    auto* grown = new std::uint8_t[capacity];
    if (size_ > 0) std::memcpy(grown, data_, size_);
    // release wipes the old block and zeroes size_, so the bytes are copied and the size kept
    // aside before it runs.
    std::size_t size = size_;
    release();
    data_ = grown;
    size_ = size;
    capacity_ = capacity;
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void SecretBuffer::clear() { release(); }

bool operator==(const SecretBuffer& a, const SecretBuffer& b) {
  // In time that does not depend on where the bytes differ (Nettle's).
  return a.size_ == b.size_ && memeql_sec(a.data_, b.data_, a.size_) == 1;
}

// Expects an object that owns no block, since data_ is overwritten without being freed; copy
// assignment therefore releases first. A zero length allocates nothing and leaves the members as
// they are.
void SecretBuffer::assign(const std::uint8_t* bytes, std::size_t length) {
  if (length == 0) return;
  data_ = new std::uint8_t[length];
  std::memcpy(data_, bytes, length);
  size_ = length;
  capacity_ = length;
}

void SecretBuffer::release() {
  secure_zero(data_, capacity_);
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace orvane::base
