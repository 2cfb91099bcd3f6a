/*
 * Keeps two JSON caches in the registry root: failures to load an extension, and guest calls that
 * halted. `read_locked` fills the maps in memory, `recalled` and `failed_calls` answer from them,
 * and `remember`, `forget` and `forget_calls` change them; those changes reach the disk through
 * `write`. The callback made by `failed_calls` instead updates the calls file at once. An entry
 * counts while its fingerprint equals the one computed from the record, so a changed record makes
 * it stale without a delete.
 */
#include "load_failures.hpp"

#include <fcntl.h>

#include <array>
#include <chrono>

#include <nlohmann/json.hpp>

#include "orvane/base/atomic_file.hpp"
#include "orvane/base/build_settings.hpp"
#include "orvane/base/sha256.hpp"

namespace orvane::extension_runtime {
namespace {

using Json = nlohmann::json;

constexpr std::string_view file_name = "load-failures.json";
constexpr std::string_view calls_file_name = "call-failures.json";
constexpr std::size_t max_file_bytes = 1024 * 1024;

using Halt = ComponentCallError::Halt;

// The JSON object in a file of the registry root; anything else reads as null.
Json read_document(const RegistryFiles& files, std::string_view name) {
  const std::filesystem::path path = files.root() / name;
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
  // from waiting for a writer if the name is a FIFO.
  auto fd = files.file_system().open_at(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return nullptr;
  auto text = files.file_system().read_bounded_bytes(fd->get(), max_file_bytes);
  if (!text || text->empty() || text->size() > max_file_bytes) return nullptr;
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so ends as null below.
  Json document = Json::parse(text->begin(), text->end(), nullptr, false);
  return document.is_object() ? document : Json(nullptr);
}

// The caller holds the lock; errors are dropped.
void write_document(const RegistryFiles& files, std::string_view name, const Json& document) {
  std::string text;
  try {
    // `dump` throws when a string is not valid UTF-8, which a failure text may be; the file then
    // stays as it was.
    text = document.dump(2);
  } catch (const Json::exception&) {
    return;
  }
  (void)base::write_file_atomically(files.root() / name, text, 0600, files.file_system());
}

// A deadline has no name here, so an entry with any other text is skipped by the reader.
std::optional<Halt> halt_named(const Json& text) {
  if (text == "trap") return Halt::Trap;
  if (text == "fuel") return Halt::Fuel;
  return std::nullopt;
}

// Everything but fuel is written as a trap, so callers must pass one of these two; the latching
// component holds back deadlines for this reason too.
std::string_view halt_name(Halt halt) { return halt == Halt::Fuel ? "fuel" : "trap"; }

// Failures that come from the bytes themselves, not from the disk under them.
bool repeats_with_the_same_bytes(std::string_view failure) {
  // The colon and space belong to the prefix, so a longer error code that merely begins alike does
  // not match.
  constexpr std::array<std::string_view, 5> prefixes = {"extension_component: ", "extension_guest: ",
                                                        "invalid_manifest: ", "invalid_package: ", "invalid_wasm: "};
  for (std::string_view prefix : prefixes) {
    if (failure.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::string LoadFailures::fingerprint(const ExtensionRecord& record) {
  // The line breaks keep neighbouring fields apart: without them, version "1" before hash "23"
  // would give the same text as "12" before "3". Permissions are added in the record's order, so a
  // different order gives a different fingerprint.
  std::string text = std::string(base::program_version) + '\n' + record.version + '\n' + record.package_hash + '\n' +
                     record.wasm_hash + '\n';
  for (Permission permission : record.permissions) text += std::string(to_text(permission)) + ',';
  return base::sha256_hex(text);
}

LoadFailures LoadFailures::read_locked(const RegistryFiles& files) {
  LoadFailures failures;
  // Read before the early return below, so that a missing load file does not lose the failed
  // calls.
  failures.calls_ = read_calls_locked(files);
  const Json document = read_document(files, file_name);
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
  // A failure that may pass by itself also drops the older entry, since that one no longer tells
  // how the last start ended.
  if (record.bundled || !repeats_with_the_same_bytes(failure)) return forget(record.id);
  Entry entry{fingerprint(record), failure};
  const auto found = entries_.find(record.id);
  // Leaving `changed_` alone here spares a rewrite of the file when the same failure comes again.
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
  if (!changed_ && forgotten_calls_.empty()) return;
  Json document = Json::object();
  for (const auto& [id, entry] : entries_) document[id] = {{"failure", entry.failure}, {"fingerprint", entry.fingerprint}};
  (void)files.locked([&]() -> std::expected<void, RegistryError> {
    if (changed_) write_document(files, file_name, document);
    if (!forgotten_calls_.empty()) {
      // Read afresh: a call may have failed in another process meanwhile.
      CallEntries current = read_calls_locked(files);
      // Removes just the ids forgotten here, so entries that other processes added for other
      // agents stay.
      std::erase_if(current, [&](const auto& entry) { return forgotten_calls_.contains(entry.first); });
      write_calls_locked(files, current);
    }
    return {};
  });
}

LoadFailures::CallEntries LoadFailures::read_calls_locked(const RegistryFiles& files) {
  CallEntries entries;
  const Json document = read_document(files, calls_file_name);
  if (!document.is_object()) return entries;
  for (const auto& [id, entry] : document.items()) {
    const auto print = entry.is_object() ? entry.find("fingerprint") : entry.end();
    const auto calls = entry.is_object() ? entry.find("calls") : entry.end();
    // A malformed entry is passed over alone; the rest of the file is still used.
    if (!entry.is_object() || print == entry.end() || !print->is_string() || calls == entry.end() ||
        !calls->is_object()) {
      continue;
    }
    CallEntry& kept = entries[id];
    kept.fingerprint = print->get<std::string>();
    for (const auto& [operation, call] : calls->items()) {
      if (!call.is_object()) continue;
      const auto failure = call.find("failure");
      const auto halt = call.find("halt");
      const auto at = call.find("at");
      if (failure == call.end() || !failure->is_string() || halt == call.end() || !halt_named(*halt) ||
          at == call.end() || !at->is_number_integer()) {
        continue;
      }
      kept.calls.insert_or_assign(
          operation, FailedCall{ComponentCallError::halted(*halt_named(*halt), failure->get<std::string>()),
                                std::chrono::system_clock::time_point(std::chrono::seconds(at->get<std::int64_t>()))});
    }
  }
  return entries;
}

void LoadFailures::write_calls_locked(const RegistryFiles& files, const CallEntries& entries) {
  Json document = Json::object();
  for (const auto& [id, entry] : entries) {
    Json calls = Json::object();
    for (const auto& [operation, call] : entry.calls) {
      // Fractions of a second are cut off: a failure at 12.9 s is stored as 12 and read back as
      // 12.0 s, so a later process may retry it up to a second sooner.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(call.at.time_since_epoch()).count();
      calls[operation] = {{"at", seconds}, {"failure", call.error.text}, {"halt", halt_name(call.error.halt)}};
    }
    document[id] = {{"calls", std::move(calls)}, {"fingerprint", entry.fingerprint}};
  }
  write_document(files, calls_file_name, document);
}

FailedCalls LoadFailures::failed_calls(const RegistryFiles& files, const ExtensionRecord& record,
                                       std::shared_ptr<const base::Clock> clock) const {
  FailedCalls failed;
  failed.clock = std::move(clock);
  // A bundled extension gets the clock but neither kept calls nor a keeper, so its failures are
  // latched in this process alone.
  if (record.bundled) return failed;
  const std::string print = fingerprint(record);
  if (const auto found = calls_.find(record.id); found != calls_.end() && found->second.fingerprint == print) {
    failed.kept = found->second.calls;
  }
  // Captures copies and the file system handle, not `this` or `files`, because the callback is
  // called later, when both may be gone.
  failed.keep = [root = files.root(), file_system = files.file_system_handle(), id = record.id, print](
                    std::string_view operation, const FailedCall& call) {
    const RegistryFiles at(root, {}, file_system);
    (void)at.locked([&]() -> std::expected<void, RegistryError> {
      CallEntries entries = read_calls_locked(at);
      CallEntry& entry = entries[id];
      // Covers a new entry, whose fingerprint is still empty, as well as one left by an earlier
      // state of the record; the calls of that state must not be mixed with this one's.
      if (entry.fingerprint != print) entry = CallEntry{print, {}};
      entry.calls.insert_or_assign(std::string(operation), call);
      write_calls_locked(at, entries);
      return {};
    });
  };
  return failed;
}

void LoadFailures::forget_calls(std::string_view id) {
  if (const auto found = calls_.find(id); found != calls_.end()) {
    // The id is noted besides being erased, because `write` reads the file afresh and would
    // otherwise find the entry there again.
    calls_.erase(found);
    forgotten_calls_.emplace(id);
  }
}

}  // namespace orvane::extension_runtime
