// The saved sources: adding, discovering, refreshing and removing them (each one whole source
// operation inside its runtime call, reported through the source-operation events), the update
// results of a refresh, and a source's web address and local folder.
#include "commands/discovery_support.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "orvane/bootstrap/public_projection.hpp"
#include "orvane/discovery/source_lifecycle_service.hpp"
#include "orvane/source-contracts/source_provider_id.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"
#include "orvane/sources/discovery_records.hpp"

namespace orvane::desktop::discovery_commands {
namespace {

using bootstrap::Runtime;
using Json = nlohmann::ordered_json;

// The provider id check: the id's own refusal, with its field and retry flag.
std::expected<source_contracts::SourceProviderId, Rejection> provider_id(const std::string& text) {
  // The text is judged by create() alone. Its refusal is carried over into an ApiError part by
  // part, so the code the front end sees is the id's own and not a general one.
  auto id = source_contracts::SourceProviderId::create(text);
  if (id) return std::move(*id);
  const auto& refusal = id.error();
  ApiError error(std::string(refusal.code()), std::string(refusal.message()), refusal.retryable);
  // A refusal may name no field; the error's details are then left untouched.
  if (refusal.field) error.details_mut().field = refusal.field;
  return std::unexpected(Rejection(std::move(error)));
}

// A scan scope that is not there is the user's mistyped or moved folder: it is refused naming it,
// before an operation starts that would only report that nothing could be read.
std::expected<void, Rejection> existing_scan_scope(const std::optional<std::string>& directory) {
  // Only absolute paths are looked up. A missing directory, or text such as "projects" or
  // "~/projects", passes here and reaches the runtime as given.
  if (!directory || !directory->starts_with('/')) return {};
  std::error_code error;
  // The overload with an error_code reports a failure instead of throwing. symlink_status does not
  // follow the last link, so a link whose target is gone still counts as existing.
  const auto status = std::filesystem::symlink_status(*directory, error);
  // Two cases are refused: nothing at the path, and a parent that is not a directory, as in
  // /a/notes.txt/b, which gives ENOTDIR. Other errors, such as a denied permission, pass, because
  // they do not prove that the folder is missing.
  if (status.type() != std::filesystem::file_type::not_found && error.value() != ENOTDIR) return {};
  ApiError refusal("invalid_input", "The folder does not exist.");
  // The path goes into the detail, while the message stays a fixed sentence.
  refusal.details_mut().detail = "scan folder does not exist: " + *directory;
  refusal.details_mut().field = "directory";
  return std::unexpected(Rejection(std::move(refusal)));
}

// Exactly one of a provider, a source or a non-empty list of sources.
std::expected<discovery::RefreshTarget, Rejection> refresh_target(const std::optional<std::string>& provider,
                                                                  const std::optional<std::string>& source,
                                                                  const std::optional<std::vector<std::string>>& sources) {
  // Counts which arguments are present, not what they hold. A provider and a source together give
  // 2 and none gives 0, both refused. A list alone gives 1 but is still refused when it has no
  // entries, as there would be nothing to refresh.
  const int given = int(provider.has_value()) + int(source.has_value()) + int(sources.has_value());
  if (given != 1 || (sources && sources->empty())) {
    return std::unexpected(
        Rejection(ApiError::simple("invalid_input", "a refresh needs exactly one provider, source or list of sources")));
  }
  if (provider) {
    // Only a provider goes through the id check; source ids are put into the target as they came.
    ORVANE_TRY(id, provider_id(*provider));
    return discovery::RefreshTarget{discovery::RefreshTarget::Provider{std::move(*id)}};
  }
  if (source) return discovery::RefreshTarget{discovery::RefreshTarget::Source{*source}};
  // Exactly one argument was given and it was neither of the two above, so sources holds a value
  // and may be dereferenced. Loosening the count test would break this.
  return discovery::RefreshTarget{discovery::RefreshTarget::Sources{*sources}};
}

// Fixes the argument type, so discover_sources and refresh_sources can pass one plain function as
// their writer.
Json refresh_report(const bootstrap::RefreshReport& report) { return bootstrap::to_json(report); }

// The handlers check their arguments first and return a closure that owns what it needs. The
// runtime is used only inside that closure, so a refused argument starts no source operation.
void add_operation_commands(CommandTable& table) {
  table.add("add_source", blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(provider, arguments.required<std::string>("providerId"));
              ORVANE_TRY(value, arguments.required<nlohmann::json>("input"));
              // The input is converted before the provider id is checked, so when both are wrong
              // the refusal is about the input.
              ORVANE_TRY(input, input_map(arguments, *value, "input"));
              ORVANE_TRY(id, provider_id(*provider));
              return [id = std::move(*id), input = std::move(*input)](Runtime& runtime) -> Reply {
                return answer(runtime.add_source(id, input), [](const auto& source_id) { return Json(source_id); });
              };
            }));
  table.add("add_sources", blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(provider, arguments.required<std::string>("providerId"));
              ORVANE_TRY(value, arguments.required<nlohmann::json>("inputs"));
              // The loop below would not notice a wrong type: nlohmann json iterates an object by
              // its values and a number or string as one element. The test keeps those from being
              // taken for a list.
              if (!value->is_array()) {
                return std::unexpected(Rejection(arguments.failure("inputs", "invalid type: expected a sequence")));
              }
              std::vector<source_contracts::SourceAddInput> inputs;
              // The whole list is converted before the runtime is called. If the second of three
              // entries is bad, the command ends there and none of the three is added.
              for (const auto& entry : *value) {
                ORVANE_TRY(input, input_map(arguments, entry, "inputs"));
                inputs.push_back(std::move(*input));
              }
              ORVANE_TRY(id, provider_id(*provider));
              return [id = std::move(*id), inputs = std::move(inputs)](Runtime& runtime) -> Reply {
                return answer(runtime.add_sources(id, inputs), [](const auto& report) { return bootstrap::to_json(report); });
              };
            }));
  table.add("discover_sources", blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(provider, arguments.required<std::string>("providerId"));
              ORVANE_TRY(directory, arguments.optional<std::string>("directory"));
              ORVANE_TRY(id, provider_id(*provider));
              // Comes last, so the file system is looked at only once the provider id has been
              // accepted. The dereference yields the inner optional, which may be empty.
              ORVANE_TRY_VOID(existing_scan_scope(*directory));
              return [id = std::move(*id), directory = *directory](Runtime& runtime) -> Reply {
                return answer(runtime.discover_sources(id, directory), refresh_report);
              };
            }));
  table.add("refresh_sources", blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(provider, arguments.optional<std::string>("providerId"));
              ORVANE_TRY(source, arguments.optional<std::string>("sourceId"));
              ORVANE_TRY(list, arguments.optional<nlohmann::json>("sourceIds"));
              std::optional<std::vector<std::string>> sources;
              // The argument is an optional inside an expected: *list is the optional and **list
              // the JSON value. A missing sourceIds leaves sources empty and uncounted, while []
              // is counted as given and then refused by refresh_target.
              if (*list) {
                ORVANE_TRY(texts, string_list(arguments, **list, "sourceIds"));
                sources = std::move(*texts);
              }
              ORVANE_TRY(target, refresh_target(*provider, *source, sources));
              return [target = std::move(*target)](Runtime& runtime) -> Reply {
                return answer(runtime.refresh_sources(target), refresh_report);
              };
            }));
  table.add("remove_source", blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(source, arguments.required<std::string>("sourceId"));
              ORVANE_TRY(confirmed, arguments.required<bool>("confirmed"));
              // The flag must be present and true. False is refused with a code of its own before
              // a closure exists, so an unconfirmed removal never reaches the runtime.
              if (!*confirmed) {
                return std::unexpected(
                    Rejection(ApiError::simple("confirmation_required", "source removal requires confirmation")));
              }
              return [source = *source](Runtime& runtime) -> Reply {
                return answer(runtime.remove_source(source), [](const auto& report) { return bootstrap::to_json(report); });
              };
            }));
  table.add("source_update_results", blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(operation, arguments.required<std::string>("operationId"));
              // The id is copied into the closure, since the handler's own string is gone by the
              // time the closure runs.
              return [operation = *operation](Runtime& runtime) -> Reply {
                return answer(runtime.source_update_results(operation), [](const auto& results) {
                  return list_json(results, [](const auto& result) { return sources::to_json(result); });
                });
              };
            }));
}

// These commands take a source by its id and leave the finding of its address or folder to the
// runtime; an unknown id is therefore not noticed before the closure runs.
void add_location_commands(CommandTable& table) {
  table.add("source_browser_address", blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(source, arguments.required<std::string>("sourceId"));
              return [source = *source](Runtime& runtime) -> Reply {
                return answer(runtime.source_browser_address(source), [](const auto& address) { return Json(address); });
              };
            }));
  table.add("open_source_browser", blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(source, arguments.required<std::string>("sourceId"));
              return [source = *source](Runtime& runtime) -> Reply { return answer(runtime.open_source_browser(source)); };
            }));
  table.add("prepare_source_directory", blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(source, arguments.required<std::string>("sourceId"));
              ORVANE_TRY(item, arguments.optional<std::string>("itemId"));
              return [source = *source, item = *item](Runtime& runtime) -> Reply {
                // The view is made inside the call because it points into the closure's own copy
                // of the id; one made in the handler would outlive its string. Without an itemId
                // the runtime gets nullopt.
                const auto item_id = item ? std::optional<std::string_view>(*item) : std::nullopt;
                return answer(runtime.prepare_source_directory(source, item_id),
                              [](const auto& location) { return source_contracts::to_json(location); });
              };
            }));
  table.add("open_source_directory", blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(source, arguments.required<std::string>("sourceId"));
              return [source = *source](Runtime& runtime) -> Reply { return answer(runtime.open_source_directory(source)); };
            }));
}

}  // namespace

void add_source_commands(CommandTable& table) {
  add_operation_commands(table);
  add_location_commands(table);
}

}  // namespace orvane::desktop::discovery_commands
