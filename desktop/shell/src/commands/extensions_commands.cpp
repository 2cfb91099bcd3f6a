// The extensions page: the registry's snapshot, its changes (enable, grant, remove, restore the
// shipped version) and the two steps of installing a package. The registry changes and the
// snapshot run on the command worker itself: their work is the registry file under its lock.
// The two install steps read and instantiate a package, so they run on the blocking pool.
// Every change answers the whole snapshot; none emits an event.
#include "runtime_call.hpp"

#include <nlohmann/json.hpp>

#include "orvane/extension-runtime/extension_registry.hpp"
#include "orvane/extension-runtime/install_preview.hpp"
#include "orvane/extension-runtime/permission.hpp"

namespace orvane::desktop::commands {
namespace {

using extension_runtime::Permission;
using extension_runtime::PermissionSet;

// A list of permission names, taken as a set: repeats count once, the order is lost.
std::expected<PermissionSet, ShellError> read_granted(const Arguments& arguments) {
  // Shared by `grant_extension` and `commit_extension_install`, so both refuse the same lists with
  // the same texts.
  ORVANE_TRY(value, arguments.required<nlohmann::json>("granted"));
  // A single name outside a list is not taken as a list of one: the text "x" is refused with
  // "invalid type: string, expected a sequence".
  if (!value->is_array()) {
    return std::unexpected(arguments.failure("granted", "invalid type: " + std::string(value->type_name()) +
                                                            ", expected a sequence"));
  }
  // An empty list leaves this set empty and is accepted. The caller then hands the runtime an
  // empty set, which differs from leaving the argument out.
  PermissionSet granted;
  for (const auto& name : *value) {
    // The type is checked before `get<std::string>()`, which throws on a value that is not a
    // string.
    if (!name.is_string()) {
      return std::unexpected(arguments.failure("granted", "invalid type: " + std::string(name.type_name()) +
                                                              ", expected enum Permission"));
    }
    const auto permission = extension_runtime::permission_from_typed(name.get<std::string>());
    // An unknown name refuses the whole list instead of being skipped, so a request can never go
    // through with fewer permissions than it named.
    if (!permission) {
      return std::unexpected(
          arguments.failure("granted", extension_runtime::unknown_permission_message(name.get<std::string>())));
    }
    granted.insert(*permission);
  }
  return granted;
}

// The preview as it was answered: its object, or its six values in key order.
std::expected<extension_runtime::InstallPreview, ShellError> read_preview(const Arguments& arguments) {
  // The argument is the preview that the page got from `preview_extension_install` and now sends
  // back.
  ORVANE_TRY(value, arguments.required<nlohmann::json>("preview"));
  nlohmann::json object = *value;
  if (value->is_array()) {
    // The order is part of the format: element i of the list becomes the value of keys[i], so
    // element 2 is read as "wasmHash". A new key must go where the list form carries it, and the
    // "6" in the message below is written by hand.
    static const char* const keys[] = {"manifest", "packageHash", "wasmHash", "verifiedPublisher", "token",
                                       "registryRevision"};
    // The exact length keeps the indexing below inside the list and leaves no key without a value.
    if (value->size() != std::size(keys)) {
      return std::unexpected(arguments.failure(
          "preview", "invalid length " + std::to_string(value->size()) + ", expected struct InstallPreview with 6 elements"));
    }
    // The copy still holds the list at this point. It has to become an object first, because
    // indexing a JSON array with a text key throws.
    object = nlohmann::json::object();
    for (std::size_t i = 0; i < std::size(keys); ++i) object[keys[i]] = (*value)[i];
  }
  // Both forms end in the same reader, which judges the values. Anything that is neither a list
  // nor an object gets here unchanged and is refused by it or read by its rules.
  return arguments.read("preview", extension_runtime::install_preview_from_json(object));
}

// These commands run to the end inside `call_now`, so their calls can capture the arguments by
// reference. Moving one to a blocking step would require capturing by value.
void add_registry_commands(CommandTable& table) {
  table.add("extension_snapshot", ImmediateCommand([](CommandContext& context, const Arguments&) -> Reply {
    return call_now(context.state, [](Runtime& runtime) { return runtime.extension_snapshot(); });
  }));
  table.add("set_extension_enabled", ImmediateCommand([](CommandContext& context, const Arguments& arguments) -> Reply {
    ORVANE_TRY(id, arguments.required<std::string>("id"));
    ORVANE_TRY(enabled, arguments.required<bool>("enabled"));
    // The revision must be given as an unsigned number. It is handed to the runtime as it came;
    // nothing is compared here.
    ORVANE_TRY(revision, arguments.required<std::uint64_t>("revision"));
    return call_now(context.state,
                    [&](Runtime& runtime) { return runtime.set_extension_enabled(*id, *enabled, *revision); });
  }));
  table.add("grant_extension", ImmediateCommand([](CommandContext& context, const Arguments& arguments) -> Reply {
    ORVANE_TRY(id, arguments.required<std::string>("id"));
    // The arguments are read in the order id, granted, revision, and the first failure is the one
    // answered. The runtime is leased after that, inside `call_now`.
    ORVANE_TRY(granted, read_granted(arguments));
    ORVANE_TRY(revision, arguments.required<std::uint64_t>("revision"));
    return call_now(context.state, [&](Runtime& runtime) { return runtime.grant_extension(*id, *granted, *revision); });
  }));
  table.add("remove_extension", ImmediateCommand([](CommandContext& context, const Arguments& arguments) -> Reply {
    ORVANE_TRY(id, arguments.required<std::string>("id"));
    ORVANE_TRY(revision, arguments.required<std::uint64_t>("revision"));
    return call_now(context.state, [&](Runtime& runtime) { return runtime.remove_extension(*id, *revision); });
  }));
  // Takes only the id and the revision. The version to return to is not an argument.
  table.add("restore_bundled_extension",
            ImmediateCommand([](CommandContext& context, const Arguments& arguments) -> Reply {
              ORVANE_TRY(id, arguments.required<std::string>("id"));
              ORVANE_TRY(revision, arguments.required<std::uint64_t>("revision"));
              return call_now(context.state,
                              [&](Runtime& runtime) { return runtime.restore_bundled_extension(*id, *revision); });
            }));
}

// Both steps outlive the function that builds them, so path, preview and permissions are captured
// by value or moved in.
void add_install_commands(CommandTable& table) {
  table.add("preview_extension_install", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                             -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(path, arguments.required<std::string>("path"));
    // The lease comes after the arguments, so a malformed request is refused without holding the
    // runtime, and with its own error even while the runtime is still opening.
    ORVANE_TRY(lease, lease_runtime(context.state));
    return runtime_step(std::move(*lease), [path = std::filesystem::path(*path)](Runtime& runtime) {
      return runtime.preview_extension_install(path);
    });
  }));
  table.add("commit_extension_install", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                            -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(path, arguments.required<std::string>("path"));
    // The commit needs the earlier preview as well as the path. Both go to the runtime together
    // with the granted set, and this code does not compare them.
    ORVANE_TRY(preview, read_preview(arguments));
    ORVANE_TRY(granted, read_granted(arguments));
    ORVANE_TRY(lease, lease_runtime(context.state));
    // No invalidations are passed, so the step gets no `after` and the page has only the answer to
    // learn the outcome from.
    return runtime_step(std::move(*lease), [path = std::filesystem::path(*path), preview = std::move(*preview),
                                            granted = std::move(*granted)](Runtime& runtime) {
      return runtime.commit_extension_install(path, preview, granted);
    });
  }));
}

}  // namespace
}  // namespace orvane::desktop::commands

namespace orvane::desktop {

// The functions above are local to this unit; this one is the entry point that makes both groups
// available to the shell.
void add_extension_commands(CommandTable& table) {
  commands::add_registry_commands(table);
  commands::add_install_commands(table);
}

}  // namespace orvane::desktop
