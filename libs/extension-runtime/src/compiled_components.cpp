#include "compiled_components.hpp"

#include <fcntl.h>

#include <algorithm>

#include "component/kept_container.hpp"
#include "component/precompiled_artefact.hpp"
#include "orvane/base/atomic_file.hpp"
#include "orvane/base/try.hpp"
#include "orvane/extension-runtime/wasm_agent_component.hpp"
#include "orvane/extension-runtime/wasm_engine.hpp"

namespace orvane::extension_runtime {
namespace {

constexpr std::string_view answers_magic = "orvane-start-answers 1\n";

std::filesystem::path kept_path(const std::filesystem::path& registry_root, std::string_view package_hash,
                                std::string_view extension) {
  return registry_root / "compiled" / (std::string(package_hash) + std::string(extension));
}

// The header of what the default engine makes of the bytes of this hash.
std::optional<std::string> default_header(std::string_view component_sha256) {
  auto engine = wasm::make_interpreter_engine({});
  if (!engine) return std::nullopt;
  return component::precompiled_header(**engine, component_sha256);
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::uint8_t> read_kept(const std::filesystem::path& path, const base::FileSystem& file_system) {
  auto fd = file_system.open_at(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (!fd) return {};
  auto bytes = file_system.read_all(fd->get());
  return bytes ? std::move(*bytes) : std::vector<std::uint8_t>();
}

}  // namespace

bool is_hash_text(std::string_view text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::expected<std::vector<std::uint8_t>, ExtensionRuntimeError> compiled_form(
    const std::filesystem::path& registry_root, std::string_view package_hash, std::string_view component_sha256,
    std::span<const std::uint8_t> wasm, const base::FileSystem& file_system) {
  if (!is_hash_text(package_hash) || !is_hash_text(component_sha256)) return precompile_component(wasm);
  const std::filesystem::path folder = registry_root / "compiled";
  const std::filesystem::path path = kept_path(registry_root, package_hash, ".orvc");
  std::vector<std::uint8_t> kept = read_kept(path, file_system);
  if (!kept.empty() && precompiled_fits(component_sha256, kept)) return kept;
  ORVANE_TRY(made, precompile_component(wasm, {}, component_sha256));
  if (file_system.create_directories(folder)) (void)base::write_file_atomically(path, *made, 0600, file_system);
  return std::move(*made);
}

std::optional<StartAnswers> kept_start_answers(const std::filesystem::path& registry_root,
                                               std::string_view package_hash, std::string_view component_sha256,
                                               const base::FileSystem& file_system) {
  if (!is_hash_text(package_hash) || !is_hash_text(component_sha256)) return std::nullopt;
  const std::vector<std::uint8_t> kept = read_kept(kept_path(registry_root, package_hash, ".start"), file_system);
  if (kept.empty()) return std::nullopt;
  const auto header = default_header(component_sha256);
  if (!header) return std::nullopt;
  auto parts = component::read_kept(answers_magic, kept, *header);
  if (!parts || parts->size() != 2) return std::nullopt;
  return StartAnswers{std::string((*parts)[0].begin(), (*parts)[0].end()),
                      std::string((*parts)[1].begin(), (*parts)[1].end())};
}

void keep_start_answers(const std::filesystem::path& registry_root, std::string_view package_hash,
                        std::string_view component_sha256, const StartAnswers& answers,
                        const base::FileSystem& file_system) {
  if (!is_hash_text(package_hash) || !is_hash_text(component_sha256)) return;
  const auto header = default_header(component_sha256);
  if (!header) return;
  const auto bytes =
      component::write_kept(answers_magic, *header, {bytes_of(answers.identity), bytes_of(answers.cli_candidates)});
  if (file_system.create_directories(registry_root / "compiled")) {
    (void)base::write_file_atomically(kept_path(registry_root, package_hash, ".start"), bytes, 0600, file_system);
  }
}

}  // namespace orvane::extension_runtime
