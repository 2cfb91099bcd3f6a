// Backups of a 1,000-skill library (10,000 skill files) through the runtime, each step timed as
// a whole process by farm-bench against `cp -r` of the library's content folder:
//
//   orvane_bench_backup seed WORK     writes the backup WORK/seed and imports it into the data
//                                     directory WORK/library (home WORK/home), once
//   orvane_bench_backup export WORK   exports WORK/library into WORK/out, then removes it
//   orvane_bench_backup preview WORK  plans WORK/seed against the empty data directory WORK/empty
//                                     and computes its confirmation
//   orvane_bench_backup import WORK   imports WORK/seed into the new data directory WORK/fresh
//                                     (preview, then apply by direct overwrite), then removes it
//
// Peer (same run, through farm-bench --vs):
//   sh -c 'cp -r WORK/library/content WORK/copy && rm -rf WORK/copy'

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "orvane/bootstrap/runtime.hpp"
#include "orvane/host-services/snapshot_directory_store.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "../support/generated_library.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;
using sync_contracts::SnapshotBackupProtectionChoice;


using bench_support::library;
using bench_support::SilentEvents;

int fail(std::string_view what, const std::string& code) {
  std::cerr << what << ": " << code << "\n";
  return 1;
}

std::unique_ptr<bootstrap::Runtime> open(const fs::path& data, const fs::path& home) {
  fs::create_directories(home);
  auto runtime = bootstrap::Runtime::open_with_source_operation_events(data, home, std::make_shared<SilentEvents>());
  if (!runtime) {
    std::cerr << "open: " << runtime.error().stable_code() << "\n";
    return nullptr;
  }
  return std::move(*runtime);
}

// Plans the backup and applies it with the plan's own confirmation, replacing the library.
int import_into(bootstrap::Runtime& runtime, const fs::path& backup) {
  auto prepared = runtime.prepare_account_backup_import(backup, {});
  if (!prepared) return fail("prepare", prepared.error().stable_code());
  auto preview = prepared->preview_response();
  if (!preview) return fail("preview", std::string(preview.error().code()));
  auto imported = runtime.apply_prepared_account_import(*prepared, preview->confirmation,
                                                        {SnapshotBackupProtectionChoice::DirectOverwrite{}});
  if (!imported) return fail("import", imported.error().stable_code());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: orvane_bench_backup seed|export|preview|import WORK\n";
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path work = argv[2];
  const fs::path home = work / "home";
  if (mode == "seed") {
    host_services::FileSnapshotDirectoryStore store;
    if (auto written = store.write_export(work / "seed", library(), {}); !written)
      return fail("seed", std::string(written.error().code()));
    auto runtime = open(work / "library", home);
    return runtime ? import_into(*runtime, work / "seed") : 1;
  }
  if (mode == "export") {
    auto runtime = open(work / "library", home);
    if (!runtime) return 1;
    auto receipt = runtime->export_account_backup(work / "out");
    if (!receipt) return fail("export", receipt.error().stable_code());
    fs::remove_all(work / "out");
    return 0;
  }
  if (mode == "preview") {
    auto runtime = open(work / "empty", home);
    if (!runtime) return 1;
    auto prepared = runtime->prepare_account_backup_import(work / "seed", {});
    if (!prepared) return fail("prepare", prepared.error().stable_code());
    return prepared->preview_response() ? 0 : 1;
  }
  if (mode == "import") {
    int status = 1;
    if (auto runtime = open(work / "fresh", home)) status = import_into(*runtime, work / "seed");
    fs::remove_all(work / "fresh");
    return status;
  }
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}
