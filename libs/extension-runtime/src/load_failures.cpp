#include "load_failures.hpp"

#include <fcntl.h>

#include <array>

#include <nlohmann/json.hpp>

#include "orvane/base/atomic_file.hpp"
#include "orvane/base/build_settings.hpp"
#include "orvane/base/sha256.hpp"

namespace orvane::extension_runtime {
namespace {

using Json = nlohmann::json;

constexpr std::string_view file_name = "load-failures.json";
constexpr std::size_t max_file_bytes = 1024 * 1024;

// Failures that come from the bytes themselves, not from the disk under them.
bool repeats_with_the_same_bytes(std::string_view failure) {
  constexpr std::array<std::string_view, 5> prefixes = {"extension_component: ", "extension_guest: ",
                                                        "invalid_manifest: ", "invalid_package: ", "invalid_wasm: "};
  for (std::string_view prefix : prefixes) {
    if (failure.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::string LoadFailures::fingerprint(const ExtensionRecord& record) {
  std::string text = std::string(base::program_version) + '\n' + record.version + '\n' + record.package_hash + '\n' +
                     record.wasm_hash + '\n';
  for (Permission permission : record.permissions) text += std::string(to_text(permission)) + ',';
  return base::sha256_hex(text);
}

LoadFailures LoadFailures::read_locked(const RegistryFiles& files) {
  LoadFailures failures;
  const std::filesystem::path path = files.root() / file_name;
  auto fd = files.file_system().open_at(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (!fd) return failures;
  auto text = files.file_system().read_all(fd->get());
  if (!text || text->empty() || text->size() > max_file_bytes) return failures;
  const Json document = Json::parse(text->begin(), text->end(), nullptr, false);
  if (!document.is_object()) return failures;
  for (const auto& [id, entry] : document.items()) {
    if (!entry.is_object()) continue;
    const auto print = entry.find("fingerprint");
    const auto failure = entry.find("failure");
    if (print == entry.end() || failure == entry.end() || !print->is_string() || !failure->is_string()) continue;
    failures.entries_[id] = {print->get<std::string>(), failure->get<std::string>()};
  }
  return failures;
}

std::optional<std::string> LoadFailures::recalled(const ExtensionRecord& record) const {
  const auto found = entries_.find(record.id);
  if (found == entries_.end() || found->second.fingerprint != fingerprint(record)) return std::nullopt;
  return found->second.failure;
}

void LoadFailures::remember(const ExtensionRecord& record, const std::string& failure) {
  if (record.bundled || !repeats_with_the_same_bytes(failure)) return forget(record.id);
  Entry entry{fingerprint(record), failure};
  const auto found = entries_.find(record.id);
  if (found != entries_.end() && found->second.fingerprint == entry.fingerprint && found->second.failure == failure) {
    return;
  }
  entries_[record.id] = std::move(entry);
  changed_ = true;
}

void LoadFailures::forget(std::string_view id) {
  if (const auto found = entries_.find(std::string(id)); found != entries_.end()) {
    entries_.erase(found);
    changed_ = true;
  }
}

void LoadFailures::write(const RegistryFiles& files) const {
  if (!changed_) return;
  Json document = Json::object();
  for (const auto& [id, entry] : entries_) document[id] = {{"failure", entry.failure}, {"fingerprint", entry.fingerprint}};
  std::string text;
  try {
    text = document.dump(2);
  } catch (const Json::exception&) {
    return;
  }
  (void)files.locked([&]() -> std::expected<void, RegistryError> {
    (void)base::write_file_atomically(files.root() / file_name, text, 0600, files.file_system());
    return {};
  });
}

}  // namespace orvane::extension_runtime
