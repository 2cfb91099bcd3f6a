/*
 * Lets a guest ask for the kind of a path, the bytes of a file and the names in a directory. Each
 * handler passes the guest's string to the host state and turns the reply into component values. A
 * failed read or listing goes back as the error case of the function's result, with the message as
 * its text, so the guest can handle it and its call goes on.
 */
#include "component/source_host_imports.hpp"

#include "orvane/extension-runtime/extension_runtime_error.hpp"

namespace orvane::extension_runtime::component {
namespace {

using SourceAnswer = std::expected<std::optional<Val>, ExtensionRuntimeError>;

SourceAnswer source_answer(Val value) { return std::optional<Val>(std::move(value)); }

}  // namespace

void add_source_host_to_linker(HostLinker& linker, const SourceHostState& host) {
  const std::string interface = "orvane:source-provider/host@1.0.0";
  // The handlers keep this pointer and not a copy, so the host state must outlive every call made
  // through the linker.
  const SourceHostState* target = &host;
  linker.define(interface, "path-kind", "func(string) -> string", [target](const ImportedFunc&, std::vector<Val>& arguments) {
    return source_answer(Val::string(std::string(extension_sdk::to_text(target->path_kind(arguments.at(0).bytes)))));
  });
  linker.define(interface, "read-file", "func(string) -> result<list<u8>, string>",
                [target](const ImportedFunc&, std::vector<Val>& arguments) {
                  auto bytes = target->read_file(arguments.at(0).bytes);
                  if (!bytes) return source_answer(Val::error(Val::string(bytes.error().message())));
                  // The byte list is built from a std::string holding the raw bytes; zero bytes
                  // are kept because the iterators give the length.
                  return source_answer(Val::ok(Val::byte_list(std::string(bytes->begin(), bytes->end()))));
                });
  linker.define(interface, "list-directory", "func(string) -> result<list<string>, string>",
                [target](const ImportedFunc&, std::vector<Val>& arguments) {
                  auto names = target->list_directory(arguments.at(0).bytes);
                  if (!names) return source_answer(Val::error(Val::string(names.error().message())));
                  std::vector<Val> items;
                  for (std::string& name : *names) items.push_back(Val::string(std::move(name)));
                  return source_answer(Val::ok(Val::list(std::move(items))));
                });
}

}  // namespace orvane::extension_runtime::component
