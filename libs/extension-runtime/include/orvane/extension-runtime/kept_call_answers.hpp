#pragma once
// Answers of a user agent's calls kept for later ones. Every call runs in a fresh instance whose
// WASI grants nothing, so what it answers follows from the component, the engine settings, its
// input and what the host answered it: when the host, asked the same requests again, answers
// each of them the same, the kept answer is the one the guest would give. A call that read a
// clock or random bytes is not kept.

#include <functional>
#include <string>
#include <vector>

namespace orvane::extension_runtime {

// What one call asked of the host and what it was answered.
struct HostCallTrace {
  struct Request {
    // The host function's name in the interface ("path-kind").
    std::string function;
    std::vector<std::string> arguments;
    // The SHA-256 (hex) of the answer as recorded_host.hpp encodes it.
    std::string answer_sha256;

    friend bool operator==(const Request&, const Request&) = default;
  };

  std::vector<Request> requests;
  // False once the call saw what cannot be asked again (a clock, random bytes), or its component
  // does not record.
  bool replayable = true;
};

// A call answered without a halt: the guest's text, or its own error text.
struct KeptCallAnswer {
  std::string operation;
  std::string input;
  bool guest_error = false;
  std::string answer;
  HostCallTrace trace;
};

// What a user agent's component knows of its kept answers when it is made, and where a new one
// goes to be kept for later processes (nowhere when empty).
struct KeptAnswers {
  using Keeper = std::function<void(const KeptCallAnswer& answer)>;

  std::vector<KeptCallAnswer> kept;
  Keeper keep;
  // Whether the bytes they were made from are still the package's, asked before each replay: a
  // package changed since it was proven is read (and refused) as a first call would read it.
  // Empty: none is replayed.
  std::function<bool()> stands;
};

}  // namespace orvane::extension_runtime
