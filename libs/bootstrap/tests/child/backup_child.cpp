// A second process that imports a backup through the runtime and is killed in the middle:
//   import <data dir> <home> <backup folder> <new backup folder> <n>
// previews the backup, then imports it with that confirmation after a backup of the current
// library into the new folder, and SIGKILLs itself right after its n-th step (the protecting
// backup written, then each journaled step of the import; 0: never). Exits 0 when the import
// is done, 5 when it fails (its code on standard error).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "orvane/bootstrap/runtime.hpp"
#include "orvane/bootstrap/runtime_error_value.hpp"

namespace {

using namespace orvane;

class SilentEvents final : public sources::SourceOperationEventSink {
public:
  void publish(const sources::SourceOperation&) override {}
  void publish_preview(const sources::SourceOperationProgress&) override {}
};

int fail(const bootstrap::RuntimeError& error) {
  std::fprintf(stderr, "%s\n", error.stable_code().c_str());
  return 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7 || std::string(argv[1]) != "import") return 2;
  const std::filesystem::path backup = argv[4];
  const std::filesystem::path destination = argv[5];
  const int kill_after = std::atoi(argv[6]);
  int steps = 0;
  bootstrap::RuntimeOptions options;
  // The programs' own lock waits: with a test's short ones this child now and then answered "busy"
  // on a loaded machine, and it is there to be killed, not refused.
  options.import_steps = [&](std::string_view) {
    if (++steps == kill_after) ::raise(SIGKILL);
  };
  auto runtime = bootstrap::Runtime::open_with_source_operation_events(argv[2], argv[3],
                                                                       std::make_shared<SilentEvents>(), options);
  if (!runtime) return fail(runtime.error());
  auto prepared = (*runtime)->prepare_account_backup_import(backup, {});
  if (!prepared) return fail(prepared.error());
  auto preview = prepared->preview_response();
  if (!preview) return fail(bootstrap::RuntimeError(preview.error()));
  const sync_contracts::SnapshotBackupProtectionChoice protection{sync_contracts::SnapshotBackupProtectionChoice::LocalBackup{
      {destination.parent_path(), destination.filename().string()}}};
  auto imported = (*runtime)->apply_prepared_account_import(*prepared, preview->confirmation, protection);
  if (!imported) return fail(imported.error());
  return 0;
}
