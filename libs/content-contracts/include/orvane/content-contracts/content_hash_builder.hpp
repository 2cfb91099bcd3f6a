#pragma once
// A running content hash, for producers that read files in chunks instead of holding them.
// Call order: add_directory for every directory, then for every file begin_file, any number of
// update_file, end_file; finally finish. The builder does not sort: feed directories and files
// in the order of `ContentBundle::sorted_entries`, and the result equals `content_hash` of the
// same content. The result depends only on the concatenated bytes of each file, not on how they
// were chunked. A plain value owned by one caller.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "orvane/base/sha256.hpp"

namespace orvane::content_contracts {

class ContentHashBuilder {
public:
  ContentHashBuilder();

  void add_directory(std::string_view path);
  void begin_file(std::string_view path, bool executable);
  void update_file(std::span<const std::uint8_t> chunk);
  void end_file();
  // A whole file whose bytes' SHA-256 is known already: the same as begin_file, update_file
  // with those bytes and end_file.
  void add_file(std::string_view path, bool executable, const base::Sha256Digest& digest);
  // "v2-" and the lowercase hex digest; consumes the builder.
  std::string finish() &&;

private:
  base::Sha256 content_;
  base::Sha256 file_;
};

}  // namespace orvane::content_contracts
