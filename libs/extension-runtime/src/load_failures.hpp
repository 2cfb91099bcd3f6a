#pragma once
// Extensions that failed to load, remembered across processes in `load-failures.json` of the
// registry root, so that a broken extension is not started again by every later process (each
// start of a looping guest costs its whole time limit) until what it was loaded from changes:
// its package, its component, its version, its granted permissions or the program itself.
//
// Only failures that the same bytes would give again are remembered (a guest that fails, a
// component or manifest that is refused); a package file that cannot be read or has changed on
// disk is tried again at the next start. The file is a cache: a missing, unreadable or malformed
// one reads as empty, and a failure to write it loses nothing but the memory.
//
// Beside it, `call-failures.json` keeps the operations of loaded user agents that failed by a
// trap or their fuel, with when (`latched_agent_component`): a later process answers them with
// the same failure without running the guest, until `call_failure_retry_after` has passed or
// what the agent is loaded from changes. It is a cache in the same way.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "orvane/extension-runtime/agent_component.hpp"
#include "orvane/extension-runtime/extension_record.hpp"
#include "registry_files.hpp"

namespace orvane::extension_runtime {

class LoadFailures {
public:
  // Reads the file; the caller holds the registry lock (the file is read with the state).
  static LoadFailures read_locked(const RegistryFiles& files);

  // The failure remembered for this record as it stands now, if any.
  std::optional<std::string> recalled(const ExtensionRecord& record) const;
  // Remembers a failure when the same bytes would give it again.
  void remember(const ExtensionRecord& record, const std::string& failure);
  void forget(std::string_view id);

  // The record's failed calls as kept for it now, with where a new one goes: that keeper locks
  // the registry, reads the file afresh, and writes it with the failure added.
  FailedCalls failed_calls(const RegistryFiles& files, const ExtensionRecord& record,
                           std::shared_ptr<const base::Clock> clock) const;
  void forget_calls(std::string_view id);

  // Writes the file under the registry lock when something changed; errors are dropped.
  void write(const RegistryFiles& files) const;

private:
  struct Entry {
    std::string fingerprint;
    std::string failure;
  };
  // One agent's failed calls, by operation, for the record of this fingerprint.
  struct CallEntry {
    std::string fingerprint;
    std::map<std::string, FailedCall, std::less<>> calls;
  };
  using CallEntries = std::map<std::string, CallEntry, std::less<>>;
  static std::string fingerprint(const ExtensionRecord& record);
  static CallEntries read_calls_locked(const RegistryFiles& files);
  static void write_calls_locked(const RegistryFiles& files, const CallEntries& entries);

  std::map<std::string, Entry> entries_;
  bool changed_ = false;
  CallEntries calls_;
  std::set<std::string, std::less<>> forgotten_calls_;
};

}  // namespace orvane::extension_runtime
