/*
 * Keeps the costly results of running an extension under the registry root, so that a later start
 * can reuse them: the compiled component, the start answers with the manifest, and the answers of
 * single calls. Files are named by package hash, and each carries a header tied to the engine, its
 * settings and the component hash. Whatever cannot be read or does not fit counts as not kept and
 * is made again. Writing is best effort: a failed write costs the next run time but does not fail
 * the current one.
 */
#include "compiled_components.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "component/kept_container.hpp"
#include "component/precompiled_artefact.hpp"
#include "orvane/base/atomic_file.hpp"
#include "orvane/base/try.hpp"
#include "orvane/extension-runtime/wasm_agent_component.hpp"
#include "orvane/extension-runtime/wasm_engine.hpp"
#include "replaying_agent_component.hpp"

namespace orvane::extension_runtime {
namespace {

// Version 2 adds the manifest text.
constexpr std::string_view answers_magic = "orvane-start-answers 2\n";
// Each kind of file has its own magic line ending in a format number. Raise that number when the
// layout of the parts changes, so that files in the old layout are not taken for the new one.
constexpr std::string_view call_answers_magic = "orvane-call-answers 1\n";

// The hash becomes part of a file name, so callers check it with is_hash_text first; that leaves
// no room for a separator or "..".
std::filesystem::path kept_path(const std::filesystem::path& registry_root, std::string_view package_hash,
                                std::string_view extension) {
  return registry_root / "compiled" / (std::string(package_hash) + std::string(extension));
}

// The header of what the default engine makes of the bytes of this hash (no engine is made).
std::string default_header(std::string_view component_sha256) {
  return component::precompiled_header(wasm::interpreter_engine_version(), wasm::EngineSettings{}, component_sha256);
}

// A view only: the string has to outlive every use of the span.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The largest kept file read: a compiled form of the largest package stays far below it. A kept
// file over it, or one that is not a regular file, reads as none (it is made again).
constexpr std::size_t max_kept_bytes = 256u * 1024u * 1024u;

// Every failure gives empty bytes, which callers take as nothing kept. O_NOFOLLOW refuses a link
// in the last component, and O_NONBLOCK keeps a FIFO from holding up the open before the kind is
// checked.
std::vector<std::uint8_t> read_kept(const std::filesystem::path& path, const base::FileSystem& file_system) {
  auto fd = file_system.open_at(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return {};
  auto status = file_system.fstat(fd->get());
  if (!status || !S_ISREG(status->st_mode)) return {};
  auto bytes = file_system.read_bounded_bytes(fd->get(), max_kept_bytes,
                                              std::min(static_cast<std::size_t>(status->st_size), max_kept_bytes));
  // The file may have grown since fstat, so the bound is checked again on what was read.
  if (!bytes || bytes->size() > max_kept_bytes) return {};
  return std::move(*bytes);
}

// The answers' header: the compiled form's, then the permissions the calls ran with.
std::string answers_header(std::string_view component_sha256, const PermissionSet& permissions) {
  std::string header = default_header(component_sha256) + " permissions";
  for (Permission permission : permissions) header += " " + std::string(to_text(permission));
  return header;
}

using Json = nlohmann::json;

Json answer_json(const KeptCallAnswer& answer) {
  Json requests = Json::array();
  for (const auto& request : answer.trace.requests) {
    // For each host request only the hash of its answer is kept, under the key "answer", not the
    // answer itself. answer_of reads the same keys, so the two functions must change together.
    requests.push_back({{"function", request.function}, {"arguments", request.arguments}, {"answer", request.answer_sha256}});
  }
  return {{"operation", answer.operation}, {"input", answer.input}, {"guestError", answer.guest_error},
          {"answer", answer.answer}, {"requests", std::move(requests)}};
}

// A missing key and a value of the wrong type both throw a Json exception, so one handler covers
// every malformed entry.
std::optional<KeptCallAnswer> answer_of(const Json& value) {
  try {
    KeptCallAnswer answer{value.at("operation").get<std::string>(), value.at("input").get<std::string>(),
                          value.at("guestError").get<bool>(), value.at("answer").get<std::string>(), {}};
    for (const Json& request : value.at("requests")) {
      answer.trace.requests.push_back({request.at("function").get<std::string>(),
                                       request.at("arguments").get<std::vector<std::string>>(),
                                       request.at("answer").get<std::string>()});
    }
    return answer;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// The text form of a SHA-256: 64 lowercase hex digits. Uppercase is refused, so one hash cannot
// lead to two file names.
bool is_hash_text(std::string_view text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::expected<std::vector<std::uint8_t>, ExtensionRuntimeError> compiled_form(
    const std::filesystem::path& registry_root, std::string_view package_hash, std::string_view component_sha256,
    std::span<const std::uint8_t> wasm, const base::FileSystem& file_system) {
  // Without two proper hashes there is neither a file name nor a header to trust a kept form by,
  // so the component is compiled and nothing is read or written.
  if (!is_hash_text(package_hash) || !is_hash_text(component_sha256)) return precompile_component(wasm);
  const std::filesystem::path folder = registry_root / "compiled";
  const std::filesystem::path path = kept_path(registry_root, package_hash, ".orvc");
  std::vector<std::uint8_t> kept = read_kept(path, file_system);
  // A kept form made for another component or by another engine does not fit; it is compiled again
  // and the write below replaces it.
  if (!kept.empty() && precompiled_fits(component_sha256, kept)) return kept;
  ORVANE_TRY(made, precompile_component(wasm, {}, component_sha256));
  // The results of both steps are ignored on purpose, since the compiled form is already in hand.
  // The atomic write keeps a reader from seeing half a file.
  if (file_system.create_directories(folder)) (void)base::write_file_atomically(path, *made, 0600, file_system);
  return std::move(*made);
}

std::optional<KeptStart> kept_start(const std::filesystem::path& registry_root, std::string_view package_hash,
                                    std::string_view component_sha256, const base::FileSystem& file_system) {
  if (!is_hash_text(package_hash) || !is_hash_text(component_sha256)) return std::nullopt;
  const std::vector<std::uint8_t> kept = read_kept(kept_path(registry_root, package_hash, ".start"), file_system);
  if (kept.empty()) return std::nullopt;
  // The qualified read_kept takes a container apart, while the local one above only loads the
  // file's bytes.
  auto parts = component::read_kept(answers_magic, kept, default_header(component_sha256));
  // The three parts are identity, command line candidates and manifest text, in the order
  // keep_start writes them. Nothing in the parts names them, so the order must match on both
  // sides.
  if (!parts || parts->size() != 3) return std::nullopt;
  auto text = [&](std::size_t index) { return std::string((*parts)[index].begin(), (*parts)[index].end()); };
  return KeptStart{StartAnswers{text(0), text(1)}, text(2)};
}

void keep_start(const std::filesystem::path& registry_root, std::string_view package_hash,
                std::string_view component_sha256, const KeptStart& start, const base::FileSystem& file_system) {
  if (!is_hash_text(package_hash) || !is_hash_text(component_sha256)) return;
  const auto bytes = component::write_kept(answers_magic, default_header(component_sha256),
                                           {bytes_of(start.answers.identity), bytes_of(start.answers.cli_candidates),
                                            bytes_of(start.manifest_text)});
  if (file_system.create_directories(registry_root / "compiled")) {
    (void)base::write_file_atomically(kept_path(registry_root, package_hash, ".start"), bytes, 0600, file_system);
  }
}

std::vector<KeptCallAnswer> kept_answers(const std::filesystem::path& registry_root, std::string_view package_hash,
                                         std::string_view component_sha256, const PermissionSet& permissions,
                                         const base::FileSystem& file_system) {
  std::vector<KeptCallAnswer> answers;
  if (!is_hash_text(package_hash) || !is_hash_text(component_sha256)) return answers;
  const std::vector<std::uint8_t> kept = read_kept(kept_path(registry_root, package_hash, ".answers"), file_system);
  if (kept.empty()) return answers;
  auto parts = component::read_kept(call_answers_magic, kept, answers_header(component_sha256, permissions));
  if (!parts || parts->size() != 1) return answers;
  // With exceptions turned off, text that does not parse gives a discarded value, which is not an
  // array and so falls out at the next check.
  const Json document = Json::parse((*parts)[0].begin(), (*parts)[0].end(), nullptr, false);
  if (!document.is_array()) return answers;
  for (const Json& value : document) {
    auto answer = answer_of(value);
    // One malformed entry discards the whole list, the good entries before it included, so a
    // damaged file is never used in part.
    if (!answer) return {};
    answers.push_back(std::move(*answer));
  }
  return answers;
}

void keep_answer(const std::filesystem::path& registry_root, std::string_view package_hash,
                 std::string_view component_sha256, const PermissionSet& permissions, const KeptCallAnswer& answer,
                 const base::FileSystem& file_system) {
  if (!is_hash_text(package_hash) || !is_hash_text(component_sha256)) return;
  // The whole list is read, changed and written back. If nothing could be read under this header,
  // the list starts empty and the write replaces the old file with this one answer.
  auto answers = kept_answers(registry_root, package_hash, component_sha256, permissions, file_system);
  // An operation and its input identify an answer. Removing the old one before appending keeps the
  // pair unique and moves it to the newest place.
  std::erase_if(answers, [&](const KeptCallAnswer& kept) {
    return kept.operation == answer.operation && kept.input == answer.input;
  });
  answers.push_back(answer);
  // New answers go to the end, so the oldest are at the front and are dropped first. With one
  // answer too many, exactly the first is erased.
  if (answers.size() > max_kept_answers) answers.erase(answers.begin(), answers.end() - max_kept_answers);
  Json document = Json::array();
  for (const KeptCallAnswer& kept : answers) document.push_back(answer_json(kept));
  std::string text;
  try {
    text = document.dump();
  } catch (const Json::exception&) {
    // Text that is not UTF-8 is not kept: changed to fit, it would no longer be the answer.
    return;
  }
  const auto bytes = component::write_kept(call_answers_magic, answers_header(component_sha256, permissions), {bytes_of(text)});
  if (file_system.create_directories(registry_root / "compiled")) {
    (void)base::write_file_atomically(kept_path(registry_root, package_hash, ".answers"), bytes, 0600, file_system);
  }
}

}  // namespace orvane::extension_runtime
