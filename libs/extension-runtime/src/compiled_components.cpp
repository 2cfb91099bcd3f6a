#include "compiled_components.hpp"

#include <fcntl.h>

#include <algorithm>

#include "orvane/base/atomic_file.hpp"
#include "orvane/base/try.hpp"
#include "orvane/extension-runtime/wasm_agent_component.hpp"

namespace orvane::extension_runtime {
namespace {

// A package hash names a file only when it is what the registry writes: 64 lowercase hex digits.
bool is_hash_text(std::string_view text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<std::uint8_t> read_kept(const std::filesystem::path& path, const base::FileSystem& file_system) {
  auto fd = file_system.open_at(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (!fd) return {};
  auto bytes = file_system.read_all(fd->get());
  return bytes ? std::move(*bytes) : std::vector<std::uint8_t>();
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ExtensionRuntimeError> compiled_form(
    const std::filesystem::path& registry_root, std::string_view package_hash, std::span<const std::uint8_t> wasm,
    const base::FileSystem& file_system) {
  if (!is_hash_text(package_hash)) return precompile_component(wasm);
  const std::filesystem::path folder = registry_root / "compiled";
  const std::filesystem::path path = folder / (std::string(package_hash) + ".orvc");
  std::vector<std::uint8_t> kept = read_kept(path, file_system);
  if (!kept.empty() && precompiled_fits(wasm, kept)) return kept;
  ORVANE_TRY(made, precompile_component(wasm));
  if (file_system.create_directories(folder)) (void)base::write_file_atomically(path, *made, 0600, file_system);
  return std::move(*made);
}

}  // namespace orvane::extension_runtime
