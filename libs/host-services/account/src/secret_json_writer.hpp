#pragma once
// Compact JSON written straight into wiped memory, for bodies and records that carry secrets
// (nlohmann's writer would leave copies in ordinary strings). Keys come out in the order written.
// Text that is not UTF-8 is written with U+FFFD in place of the bad bytes.

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orvane/base/secret_buffer.hpp"

namespace orvane::host_services {

class SecretJsonWriter {
public:
  void begin_object();
  void end_object();
  void key(std::string_view name);
  void string(std::string_view text);
  void boolean(bool value);
  void number(std::uint64_t value);
  void null();
  // A value that is already JSON text (a record without secrets).
  void raw(std::string_view json);

  base::SecretBuffer take() { return std::move(out_); }

private:
  void separate();
  void put(std::string_view text);

  base::SecretBuffer out_;
  bool after_value_ = false;
};

// Overwrites every string (keys excepted) of a parsed document with zeros, before it is freed.
void wipe_json_strings(nlohmann::json& value);

// A parsed document whose strings are wiped when it goes away (tokens and codes live there).
class WipedJson {
public:
  explicit WipedJson(nlohmann::json value) : value_(std::move(value)) {}
  WipedJson(WipedJson&& other) noexcept : value_(std::move(other.value_)) {}
  WipedJson(const WipedJson&) = delete;
  WipedJson& operator=(const WipedJson&) = delete;
  ~WipedJson() { wipe_json_strings(value_); }
  const nlohmann::json& operator*() const { return value_; }

private:
  nlohmann::json value_;
};

}  // namespace orvane::host_services
