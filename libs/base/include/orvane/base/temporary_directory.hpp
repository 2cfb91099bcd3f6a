#pragma once
// A directory made with mkdtemp and removed with everything in it when the owner goes away.

#include <filesystem>
#include <string_view>

namespace orvane::base {

class TemporaryDirectory {
public:
  // Made under `parent` (the system's temporary folder when empty), named prefix + random.
  explicit TemporaryDirectory(std::string_view prefix = "orvane-", const std::filesystem::path& parent = {});
  TemporaryDirectory(TemporaryDirectory&& other) noexcept;
  TemporaryDirectory& operator=(TemporaryDirectory&&) = delete;
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();

  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

}  // namespace orvane::base
