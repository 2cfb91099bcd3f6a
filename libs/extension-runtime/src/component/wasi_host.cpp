/*
 * Answers the WASI functions a guest may import, without giving it access to the machine beyond
 * clocks and random numbers. Explicit handlers return fixed values, such as empty lists, writes
 * that succeed and pollables that are ready, while a fallback derives a refusal from the result
 * type of whatever else is called. An answer has two layers: an unexpected value is an error of
 * the call itself, while a refusal the guest can read is an ordinary value. Handlers that read a
 * clock or random bytes also set the caller's flag.
 */
#include "component/wasi_host.hpp"
#include "orvane/base/try.hpp"

#include <chrono>
#include <cstring>
#include <sys/random.h>

namespace orvane::extension_runtime::component {
namespace {

// 1,048,576 bytes. The guest chooses the count, so this bounds how much memory one request can
// make the host allocate.
constexpr std::uint64_t max_random_bytes = 1U << 20;

using Answer = std::expected<std::optional<Val>, ExtensionRuntimeError>;

// The outer expected carries failure of the call, the inner optional the function's result.
Answer wasi_value(Val value) { return std::optional<Val>(std::move(value)); }
// An empty optional is a success of a function that has no result, not a failure.
Answer wasi_nothing() { return std::optional<Val>(); }

// Declared ahead because the two functions call each other: a result's denial needs an error
// value, and an error type without a fitting label falls back to the plain denial.
std::expected<Val, ExtensionRuntimeError> denial_of(const ValType& type);

// The error a denied request reports: "access" or "access-denied" of an error enum, "closed" of
// a stream error, or the type's own denial.
std::expected<Val, ExtensionRuntimeError> denial_error_of(const ValType& type) {
  // The label decides, not the position: for an enum of unknown, access-denied the answer is index
  // 1, where denial_of would give 0. An enum with none of these labels goes on to denial_of and
  // gets its first label.
  if (type.kind == TypeKind::Enum) {
    for (std::uint32_t index = 0; index < type.members.size(); ++index) {
      const std::string& label = type.members[index].first;
      if (label == "access" || label == "access-denied" || label == "not-permitted") return Val::enumeration(index);
    }
  }
  if (type.kind == TypeKind::Variant) {
    for (std::uint32_t index = 0; index < type.members.size(); ++index) {
      // The value is built without a payload, so the case must have none. In a stream error,
      // last-operation-failed at index 0 needs an error resource, which leaves closed at index 1.
      if (type.members[index].first == "closed" && !type.members[index].second) return Val::variant(index);
    }
  }
  return denial_of(type);
}

// Walks the type and builds the emptiest value it allows, going into results, records and tuples.
// It fails only where no value can be made up, and that failure passes up through the types around
// it.
std::expected<Val, ExtensionRuntimeError> denial_of(const ValType& type) {
  switch (type.kind) {
    case TypeKind::Result: {
      // The final 1 is the case index of the error case, here without a payload; 0 would mean
      // success.
      if (!type.error) return Val{TypeKind::Result, 0, {}, {}, 1};
      auto error = denial_error_of(*type.error);
      if (!error) return error;
      return Val::error(std::move(*error));
    }
    case TypeKind::Option: return Val::none();
    case TypeKind::List: return Val{TypeKind::List, 0, {}, {}, 0};
    case TypeKind::String: return Val::string("");
    case TypeKind::Record: case TypeKind::Tuple: {
      Val value;
      value.kind = type.kind;
      for (const auto& [label, member] : type.members) {
        // Items match the type's members by position, so every member needs a value, in order. One
        // member that cannot be denied, such as an owned handle, makes the whole record fail.
        auto field = denial_of(*member);
        if (!field) return field;
        value.items.push_back(std::move(*field));
      }
      return value;
    }
    case TypeKind::Variant:
      for (std::uint32_t index = 0; index < type.members.size(); ++index) {
        // Takes the first case without a payload, so none has to be invented; a variant whose
        // cases all carry one cannot be denied by value.
        if (!type.members[index].second) return Val::variant(index);
      }
      return std::unexpected(std::string("not granted"));
    case TypeKind::Enum: return Val::enumeration(0);
    // A handle must stand for a resource, and there is none to hand out, so the call fails instead
    // of answering.
    case TypeKind::Own: case TypeKind::Borrow: return std::unexpected(std::string("not granted"));
    // The remaining kinds answer with a default Val marked with the kind that was asked for.
    default: {
      Val value;
      value.kind = type.kind;
      return value;
    }
  }
}

std::uint64_t wasi_now_nanoseconds(bool wall) {
  // The wall clock counts from the Unix epoch and may be set back; the steady clock counts from an
  // unspecified start and never goes back, which a monotonic clock requires.
  const auto since = wall ? std::chrono::system_clock::now().time_since_epoch()
                          : std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

Val wasi_datetime(std::uint64_t nanoseconds) {
  // 1,500,000,000 nanoseconds become 1 second and 500,000,000 nanoseconds. The remainder is below
  // one billion, so the cast to 32 bits loses nothing.
  return Val::record({Val::u64(nanoseconds / 1'000'000'000U), Val::u32(static_cast<std::uint32_t>(nanoseconds % 1'000'000'000U))});
}

std::expected<std::string, ExtensionRuntimeError> wasi_random_bytes(std::uint64_t count) {
  // Checked before the string is made, since making it allocates the full count.
  if (count > max_random_bytes) return std::unexpected(std::string("too many random bytes asked for"));
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getentropy refuses more than 256 bytes at a time, so 600 bytes are filled as 256, 256 and
    // 88. A count of zero skips the loop and gives an empty string.
    const std::size_t chunk = std::min<std::size_t>(256, bytes.size() - filled);
    if (getentropy(bytes.data() + filled, chunk) != 0) return std::unexpected(std::string("no random bytes"));
    filled += chunk;
  }
  return bytes;
}

// Representations of the host's resources; none holds state.
constexpr std::uint64_t stdin_stream = 0;
constexpr std::uint64_t stdout_stream = 1;
constexpr std::uint64_t stderr_stream = 2;
// Streams and timers all hand out this same number, as no pollable differs from another.
constexpr std::uint64_t ready_pollable = 3;

}  // namespace

std::expected<std::optional<Val>, ExtensionRuntimeError> wasi_denial(const FuncSig& sig) {
  // Without a result there is nowhere to report a denial, so the call simply succeeds and does
  // nothing.
  if (!sig.result) return wasi_nothing();
  ORVANE_TRY(value, denial_of(*sig.result));
  return wasi_value(std::move(*value));
}

void add_wasi_to_linker(HostLinker& linker, bool* unrepeatable) {
  // Copied into the handlers that need it. It holds only the pointer, so the flag must outlive the
  // calls made through the linker; with null nothing is recorded.
  auto unrepeated = [unrepeatable] {
    if (unrepeatable != nullptr) *unrepeatable = true;
  };
  const std::string io = "wasi:io/streams@0.2.0";
  const std::string stream_error = "variant{last-operation-failed: own<wasi:io/error#error>, closed}";
  const std::string output = "borrow<wasi:io/streams#output-stream>";

  linker.define("wasi:cli/environment@0.2.0", "get-environment", "func() -> list<tuple<string, string>>",
                [](const ImportedFunc&, std::vector<Val>&) { return wasi_value(Val::list({})); });
  linker.define("wasi:cli/environment@0.2.0", "get-arguments", "func() -> list<string>",
                [](const ImportedFunc&, std::vector<Val>&) { return wasi_value(Val::list({})); });
  linker.define("wasi:cli/environment@0.2.0", "initial-cwd", "func() -> option<string>",
                [](const ImportedFunc&, std::vector<Val>&) { return wasi_value(Val::none()); });
  linker.define("wasi:cli/exit@0.2.0", "exit", "func(result<_, _>)",
                [](const ImportedFunc&, std::vector<Val>& arguments) -> Answer {
                  // Exit has no result to give back, so it is reported as an error of the call,
                  // also when the guest exits with success.
                  return std::unexpected(std::string("the guest exited with ") +
                                         (arguments.at(0).case_index == 0 ? "success" : "failure"));
                });
  for (const auto& [interface, name, representation] :
       {std::tuple{"wasi:cli/stdin@0.2.0", "get-stdin", stdin_stream},
        std::tuple{"wasi:cli/stdout@0.2.0", "get-stdout", stdout_stream},
        std::tuple{"wasi:cli/stderr@0.2.0", "get-stderr", stderr_stream}}) {
    const std::string resource = representation == stdin_stream ? "input-stream" : "output-stream";
    linker.define(interface, name, "func() -> own<wasi:io/streams#" + resource + ">",
                  [representation](const ImportedFunc&, std::vector<Val>&) {
                    // The representation is captured by value, because the loop variables are gone
                    // by the time a guest calls.
                    return wasi_value(Val::resource(TypeKind::Own, representation));
                  });
  }
  for (const char* name : {"get-terminal-stdin", "get-terminal-stdout", "get-terminal-stderr"}) {
    const std::string interface = std::string("wasi:cli/terminal-") + (name + std::string_view("get-terminal-").size()) + "@0.2.0";
    linker.define(interface, name, "", [](const ImportedFunc&, std::vector<Val>&) { return wasi_value(Val::none()); });
  }

  // Output streams accept everything and keep nothing.
  linker.define(io, "[method]output-stream.check-write", "func(" + output + ") -> result<u64, " + stream_error + ">",
                [](const ImportedFunc&, std::vector<Val>&) { return wasi_value(Val::ok(Val::u64(1U << 20))); });
  // The bytes are not counted against what check-write offered, so it can offer the same 1 MiB
  // each time.
  for (const char* name : {"[method]output-stream.write", "[method]output-stream.blocking-write-and-flush"}) {
    linker.define(io, name, "func(" + output + ", list<u8>) -> result<_, " + stream_error + ">",
                  [](const ImportedFunc&, std::vector<Val>&) { return wasi_value(Val::ok()); });
  }
  for (const char* name : {"[method]output-stream.flush", "[method]output-stream.blocking-flush"}) {
    linker.define(io, name, "func(" + output + ") -> result<_, " + stream_error + ">",
                  [](const ImportedFunc&, std::vector<Val>&) { return wasi_value(Val::ok()); });
  }
  for (const char* name : {"[method]output-stream.write-zeroes", "[method]output-stream.blocking-write-zeroes-and-flush"}) {
    linker.define(io, name, "func(" + output + ", u64) -> result<_, " + stream_error + ">",
                  [](const ImportedFunc&, std::vector<Val>&) { return wasi_value(Val::ok()); });
  }
  for (const char* name : {"[method]output-stream.subscribe", "[method]input-stream.subscribe",
                           "subscribe-instant", "subscribe-duration"}) {
    // The two timer functions belong to the clock interface; the stream methods start with
    // "[method]" and so stay in the streams interface.
    const std::string interface = std::string_view(name).starts_with("subscribe-") ? "wasi:clocks/monotonic-clock@0.2.0" : io;
    // The instant or duration is not looked at, so a guest that wants to sleep carries on at once.
    linker.define(interface, name, "", [](const ImportedFunc&, std::vector<Val>&) {
      return wasi_value(Val::resource(TypeKind::Own, ready_pollable));
    });
  }
  // Every pollable is ready at once: nothing the guest can wait for ever comes.
  linker.define("wasi:io/poll@0.2.0", "[method]pollable.ready", "func(borrow<wasi:io/poll#pollable>) -> bool",
                [](const ImportedFunc&, std::vector<Val>&) { return wasi_value(Val::boolean(true)); });
  linker.define("wasi:io/poll@0.2.0", "[method]pollable.block", "func(borrow<wasi:io/poll#pollable>)",
                [](const ImportedFunc&, std::vector<Val>&) { return wasi_nothing(); });
  linker.define("wasi:io/poll@0.2.0", "poll", "func(list<borrow<wasi:io/poll#pollable>>) -> list<u32>",
                [](const ImportedFunc&, std::vector<Val>& arguments) {
                  std::vector<Val> ready;
                  // The answer lists positions in the argument, not handles: three pollables give
                  // 0, 1 and 2.
                  for (std::uint32_t index = 0; index < arguments.at(0).items.size(); ++index) ready.push_back(Val::u32(index));
                  return wasi_value(Val::list(std::move(ready)));
                });
  linker.define("wasi:io/error@0.2.0", "[method]error.to-debug-string", "func(borrow<wasi:io/error#error>) -> string",
                [](const ImportedFunc&, std::vector<Val>&) { return wasi_value(Val::string("not granted")); });

  linker.define("wasi:clocks/monotonic-clock@0.2.0", "now", "func() -> u64",
                [unrepeated](const ImportedFunc&, std::vector<Val>&) {
                  unrepeated();
                  return wasi_value(Val::u64(wasi_now_nanoseconds(false)));
                });
  // A constant, so unlike now it does not mark the run as unrepeatable.
  linker.define("wasi:clocks/monotonic-clock@0.2.0", "resolution", "func() -> u64",
                [](const ImportedFunc&, std::vector<Val>&) { return wasi_value(Val::u64(1)); });
  linker.define("wasi:clocks/wall-clock@0.2.0", "now", "func() -> record{seconds: u64, nanoseconds: u32}",
                [unrepeated](const ImportedFunc&, std::vector<Val>&) {
                  unrepeated();
                  return wasi_value(wasi_datetime(wasi_now_nanoseconds(true)));
                });
  linker.define("wasi:clocks/wall-clock@0.2.0", "resolution", "func() -> record{seconds: u64, nanoseconds: u32}",
                [](const ImportedFunc&, std::vector<Val>&) { return wasi_value(wasi_datetime(1)); });

  for (const char* interface : {"wasi:random/random@0.2.0", "wasi:random/insecure@0.2.0"}) {
    // Chooses the function names only; both interfaces draw on the same system source.
    const bool secure = std::string_view(interface) == "wasi:random/random@0.2.0";
    linker.define(interface, secure ? "get-random-bytes" : "get-insecure-random-bytes", "func(u64) -> list<u8>",
                  [unrepeated](const ImportedFunc&, std::vector<Val>& arguments) -> Answer {
                    unrepeated();
                    // A list of bytes has no error case, so a count over the limit ends in an
                    // error of the call.
                    ORVANE_TRY(bytes, wasi_random_bytes(arguments.at(0).number));
                    return wasi_value(Val::byte_list(std::move(*bytes)));
                  });
    linker.define(interface, secure ? "get-random-u64" : "get-insecure-random-u64", "func() -> u64",
                  [unrepeated](const ImportedFunc&, std::vector<Val>&) -> Answer {
                    unrepeated();
                    ORVANE_TRY(bytes, wasi_random_bytes(8));
                    std::uint64_t value = 0;
                    // Takes the bytes in the machine's own order, which does not matter for random
                    // bits.
                    std::memcpy(&value, bytes->data(), 8);
                    return wasi_value(Val::u64(value));
                  });
  }
  linker.define("wasi:random/insecure-seed@0.2.0", "insecure-seed", "func() -> tuple<u64, u64>",
                [unrepeated](const ImportedFunc&, std::vector<Val>&) -> Answer {
                  unrepeated();
                  ORVANE_TRY(bytes, wasi_random_bytes(16));
                  std::uint64_t low = 0;
                  std::uint64_t high = 0;
                  std::memcpy(&low, bytes->data(), 8);
                  std::memcpy(&high, bytes->data() + 8, 8);
                  // Built by hand as a tuple, whose items must follow the order of the declared
                  // type.
                  return wasi_value(Val{TypeKind::Tuple, 0, {}, {Val::u64(low), Val::u64(high)}, 0});
                });

  linker.define("wasi:filesystem/preopens@0.2.0", "get-directories", "",
                [](const ImportedFunc&, std::vector<Val>&) { return wasi_value(Val::list({})); });

  // The rest of WASI (file descriptors nobody can hold, sockets, terminals, reading from the empty
  // standard input): the denial the function's type allows.
  linker.define_fallback("wasi:", [](const ImportedFunc& import, std::vector<Val>&) { return wasi_denial(import.sig); });
}

}  // namespace orvane::extension_runtime::component
