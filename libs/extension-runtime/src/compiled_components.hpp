#pragma once
// The kept compiled forms of installed user components: `compiled/<package hash>.orvc` below the
// registry root, each our own precompiled artefact, whose header names the component's hash, the
// engine, the target and every engine setting, and whose checksum tells a damaged form. A form is
// only taken for exactly the bytes and the engine it was made for; anything else is made afresh
// and replaces it. The component's hash is the one the registry recorded, taken only once the
// package's bytes are shown to be the record's, so a start hashes the bytes no more than that. The folder is a cache:
// deleting it costs one compilation per extension, and a form that cannot be written is simply
// not kept.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orvane/base/file_system.hpp"
#include "orvane/extension-runtime/agent_component.hpp"
#include "orvane/extension-runtime/extension_runtime_error.hpp"
#include "orvane/extension-runtime/kept_call_answers.hpp"
#include "orvane/extension-runtime/permission.hpp"

namespace orvane::extension_runtime {

// A hash names a file only when it is what the registry writes: 64 lowercase hex digits.
bool is_hash_text(std::string_view text);

// The compiled form of `wasm`, whose SHA-256 (hex) the caller has checked to be `component_sha256`:
// the kept one when it fits, otherwise a fresh compilation (kept for next time). A component that
// does not compile fails with the runtime's text.
std::expected<std::vector<std::uint8_t>, ExtensionRuntimeError> compiled_form(
    const std::filesystem::path& registry_root, std::string_view package_hash, std::string_view component_sha256,
    std::span<const std::uint8_t> wasm, const base::FileSystem& file_system = *base::real_file_system());

// What a start keeps of a user agent beside its compiled form (`compiled/<package hash>.start`):
// the guest's start answers and the manifest text of the package they came from. A later start
// whose package file is still the one proven before (verified_packages.hpp) takes both from here
// and opens no package at all.
struct KeptStart {
  StartAnswers answers;
  std::string manifest_text;
};

// The kept start, when it was made from the bytes of `component_sha256` under the engine's default
// settings and is undamaged.
std::optional<KeptStart> kept_start(const std::filesystem::path& registry_root, std::string_view package_hash,
                                    std::string_view component_sha256,
                                    const base::FileSystem& file_system = *base::real_file_system());

// Keeps it for the next start; a start that cannot be written is simply not kept.
void keep_start(const std::filesystem::path& registry_root, std::string_view package_hash,
                std::string_view component_sha256, const KeptStart& start,
                const base::FileSystem& file_system = *base::real_file_system());

// The kept answers of a user agent's calls (`compiled/<package hash>.answers`), when they were made
// from the bytes of `component_sha256` under the engine's default settings and these permissions,
// and are undamaged; none otherwise.
std::vector<KeptCallAnswer> kept_answers(const std::filesystem::path& registry_root, std::string_view package_hash,
                                         std::string_view component_sha256, const PermissionSet& permissions,
                                         const base::FileSystem& file_system = *base::real_file_system());

// Keeps one more beside them (replacing one of the same operation and input, and the oldest past
// `max_kept_answers`); answers that cannot be written are simply not kept.
void keep_answer(const std::filesystem::path& registry_root, std::string_view package_hash,
                 std::string_view component_sha256, const PermissionSet& permissions, const KeptCallAnswer& answer,
                 const base::FileSystem& file_system = *base::real_file_system());

}  // namespace orvane::extension_runtime
