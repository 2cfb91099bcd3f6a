// The backup dialogs: export into a new folder, the preview of a backup (prepared and discarded
// within the call, so nothing is kept between two previews) and the reviewed import.
#include "orvane/desktop/account_commands.hpp"

#include "account_call.hpp"
#include "orvane/bootstrap/runtime_error_value.hpp"
#include "orvane/desktop/backup_locations.hpp"
#include "orvane/membership-sync/import_planning.hpp"
#include "orvane/sync-contracts/backup.hpp"
#include "orvane/sync-contracts/records.hpp"

namespace orvane::desktop::commands {
namespace {

// The folder record is read before the runtime is leased, so a malformed argument is rejected
// without a lease being taken. The step passes Afterwards::Nothing, as the preview does; only the
// import asks for follow-up work.
void add_export(CommandTable& table) {
  table.add("export_account_backup", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                         -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(folder, read_record(arguments, "folder", sync_contracts::snapshot_backup_folder_from_json));
    ORVANE_TRY(lease, lease_runtime(context.state));
    // The lease and the folder are both moved into the step, because the work runs after this
    // function has returned and its locals are gone.
    return returning_step(
        std::move(*lease),
        [folder = std::move(*folder)](Runtime& runtime) {
          return answer(runtime.export_account_backup_folder(folder), ToJson{});
        },
        Afterwards::Nothing, "backup task failed");
  }));
}

// Reads the source path and the mappings, then prepares the import and answers its preview. The
// file system path is built once, in the capture, and the step owns it.
void add_preview(CommandTable& table) {
  table.add("preview_account_backup", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                          -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(source, arguments.required<std::string>("source"));
    ORVANE_TRY(mappings, read_mappings(arguments, "mappings"));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return returning_step(
        std::move(*lease),
        [source = std::filesystem::path(std::move(*source)), mappings = std::move(*mappings)](Runtime& runtime) -> Reply {
          auto prepared = runtime.prepare_account_backup_import(source, mappings);
          // Two error types meet in this step: prepare already fails with a runtime error, while
          // preview_response fails with another type that has to be wrapped in a RuntimeError
          // before from_runtime can convert it.
          if (!prepared) return rejected(ApiError::from_runtime(prepared.error()));
          auto preview = prepared->preview_response();
          if (!preview) return rejected(ApiError::from_runtime(bootstrap::RuntimeError(std::move(preview).error())));
          // The preview is written to JSON first and then amended in place, so a suggested place
          // is added to the answer without changing the preview record.
          auto written = sync_contracts::to_json(*preview);
          // Each source this machine can place is named with its place, so only the others ask.
          for (auto& entry : written["sources"]) {
            // The written sourceKey must match a key of the prepared target's sources. An entry
            // without a match keeps its JSON as written and the loop goes on.
            const auto found = prepared->target.sources.find(entry["sourceKey"].get<std::string>());
            if (found == prepared->target.sources.end()) continue;
            if (auto place = suggested_source_location(found->second.object, runtime.home())) {
              entry["suggestedLocation"] = std::move(*place);
            }
          }
          return written;
        },
        Afterwards::Nothing, "backup preview failed");
  }));
}

// Unlike the other two steps, this one passes Afterwards::ImportSet. Its lambda owns the request
// but holds the state and the window by reference, so both must live until the step has run.
void add_import(CommandTable& table) {
  table.add("import_account_backup", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                         -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(request, read_record(arguments, "request", sync_contracts::snapshot_backup_import_request_from_json));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return returning_step(
        std::move(*lease),
        [request = std::move(*request), &state = context.state, &window = context.window](Runtime& runtime) -> Reply {
          auto imported = runtime.import_account_backup(request);
          if (!imported) return rejected(ApiError::from_runtime(imported.error()));
          // The preferences are reapplied only after a successful import, and before the rescan
          // helper receives the receipt. A problem with them is reported inside the receipt and
          // does not turn the finished import into a rejection.
          return with_sources_rescanned(runtime, to_json(backup::DesktopImportReceipt{
              std::move(*imported), presentation_problem(reapply_preferences(runtime, state, window))}));
        },
        Afterwards::ImportSet, "backup import failed");
  }));
}

}  // namespace
}  // namespace orvane::desktop::commands

namespace orvane::desktop {

void add_backup_commands(CommandTable& table) {
  commands::add_export(table);
  commands::add_preview(table);
  commands::add_import(table);
}

}  // namespace orvane::desktop
