/*
 * Registers on a call's linker the functions a guest may import from the host interface. Each one
 * is a lambda that takes its arguments as component values, passes them to the `Host` and wraps
 * the outcome as one value again. A host failure becomes the error case of the guest's `result`,
 * so the guest can handle it and the call goes on. The small helpers ahead of the registration
 * build the text shapes that several answers share.
 */
#include "component/agent_host_imports.hpp"

#include "orvane/extension-runtime/extension_runtime_error.hpp"

namespace orvane::extension_runtime::component {
namespace {

using HostAnswer = std::expected<std::optional<Val>, ExtensionRuntimeError>;

// Puts the value in an engaged optional on the success side, so each lambda can return a plain
// `Val` expression.
HostAnswer host_answer(Val value) { return std::optional<Val>(std::move(value)); }

// Takes the texts by value so that each string is moved, not copied; an empty vector gives an
// empty list.
Val text_list(std::vector<std::string> texts) {
  std::vector<Val> items;
  items.reserve(texts.size());
  for (std::string& text : texts) items.push_back(Val::string(std::move(text)));
  return Val::list(std::move(items));
}

Val optional_text(std::optional<std::string> text) { return text ? Val::some(Val::string(std::move(*text))) : Val::none(); }

}  // namespace

// The lambdas keep a plain pointer to `host`, which they don't own, so it must outlive every call
// made through `linker`. Each `arguments.at(i)` relies on the parameter count in the signature
// text beside it: change both together, as `at` throws when the argument is missing.
void add_agent_host_to_linker(HostLinker& linker, extension_sdk::Host& host) {
  const std::string interface(agent_host_interface);
  extension_sdk::Host* target = &host;
  linker.define(interface, "path-kind", "func(string) -> string", [target](const ImportedFunc&, std::vector<Val>& arguments) {
    return host_answer(Val::string(std::string(extension_sdk::to_text(target->path_kind(arguments.at(0).bytes)))));
  });
  linker.define(interface, "canonical-path", "func(string) -> option<string>",
                [target](const ImportedFunc&, std::vector<Val>& arguments) {
                  return host_answer(optional_text(target->canonical_path(arguments.at(0).bytes)));
                });
  linker.define(interface, "read-file", "func(string) -> result<list<u8>, string>",
                [target](const ImportedFunc&, std::vector<Val>& arguments) {
                  auto bytes = target->read_file(arguments.at(0).bytes);
                  if (!bytes) return host_answer(Val::error(Val::string(bytes.error().message())));
                  // A `list<u8>` travels as one byte string, because `abi_store_list` takes such a
                  // list from `bytes` and not from `items`.
                  return host_answer(Val::ok(Val::byte_list(std::string(bytes->begin(), bytes->end()))));
                });
  linker.define(interface, "list-directory", "func(string) -> result<list<string>, string>",
                [target](const ImportedFunc&, std::vector<Val>& arguments) {
                  auto names = target->list_directory(arguments.at(0).bytes);
                  if (!names) return host_answer(Val::error(Val::string(names.error().message())));
                  return host_answer(Val::ok(text_list(std::move(*names))));
                });
  linker.define(interface, "query-sqlite", "func(string, string) -> result<list<string>, string>",
                [target](const ImportedFunc&, std::vector<Val>& arguments) {
                  auto rows = target->query_sqlite(arguments.at(0).bytes, arguments.at(1).bytes);
                  if (!rows) return host_answer(Val::error(Val::string(rows.error().message())));
                  return host_answer(Val::ok(text_list(std::move(*rows))));
                });
  linker.define(interface, "platform", "func() -> string",
                [target](const ImportedFunc&, std::vector<Val>&) { return host_answer(Val::string(target->platform())); });
  linker.define(interface, "resolve-cli", "func(string) -> option<string>",
                [target](const ImportedFunc&, std::vector<Val>& arguments) {
                  return host_answer(optional_text(target->resolve_cli(arguments.at(0).bytes)));
                });
}

}  // namespace orvane::extension_runtime::component
