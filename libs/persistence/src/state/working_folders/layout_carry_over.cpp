#include "orvane/persistence/state/layout_carry_over.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/state/entry_identity.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/working_folders.hpp"
#include "state/database/database_steps.hpp"

namespace orvane::persistence::state::layout_carry_over {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view marker_name = ".settled";

struct Row {
  std::string center_id;
  std::string agent_id;
  fs::path entry_path;
  fs::path expected_target;
  std::string expected_hash;
  std::optional<std::string> identity_json;
};

base::Error entry_error(const state::EntryFailure& failure) {
  return base::Error(std::string(failure.code()), std::string(failure.message()));
}

template <class T>
std::expected<T, StateError> checked(base::Result<T, state::EntryFailure> result) {
  if (!result) return std::unexpected(entry_error(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

std::expected<std::vector<Row>, StateError> store_rows(const state::ManagedStorage& storage, bool working = false) {
  ORVANE_TRY(held, storage.state_store().connection());
  ORVANE_TRY(statement,
             CodedSql::prepare(
                 held->connection(),
                 "SELECT center_id, agent_id, entry_path, expected_target_path, expected_artifact_hash, "
                 "entry_identity_json FROM managed_entries ORDER BY center_id, agent_id"));
  std::vector<Row> rows;
  while (true) {
    ORVANE_TRY(row, CodedSql::step(*statement));
    if (!*row) return rows;
    Row found{statement->column_text(0), statement->column_text(1), statement->column_text(2),
              statement->column_text(3), statement->column_text(4), statement->column_optional_text(5)};
    if (!state::is_artifact_hash(found.expected_hash)) continue;
    const fs::path wanted = working ? storage.working_path(found.center_id, found.expected_hash)
                                    : storage.artifact_path(found.expected_hash);
    if (found.expected_target.lexically_normal() != wanted.lexically_normal()) continue;
    rows.push_back(std::move(found));
  }
}

// A row's new target and link, to be written once the link stands.
struct Carried {
  const Row* row;
  fs::path working;
  state::EntryIdentity identity;
};

// The rows of every carried link in one transaction instead of one each: a crash before it
// leaves links that already lead to their working folders, which the next run only records.
std::expected<void, StateError> record(const state::ManagedStorage& storage, const std::vector<Carried>& carried) {
  if (carried.empty()) return {};
  auto written = storage.state_store().managed_uow([&](sqlite::Connection& connection) -> std::expected<void, StateError> {
    ORVANE_TRY(statement, CodedSql::prepare(connection,
                                            "UPDATE managed_entries SET expected_target_path = ?3, "
                                            "entry_identity_json = ?4 WHERE center_id = ?1 AND agent_id = ?2 AND "
                                            "expected_target_path = ?5"));
    for (const Carried& one : carried) {
      statement->bind(1, one.row->center_id).bind(2, one.row->agent_id).bind(3, one.working.string());
      statement->bind(4, state::links::to_json_text(one.identity)).bind(5, one.row->expected_target.string());
      ORVANE_TRY_VOID(CodedSql::run(*statement));
      statement->reset();
    }
    return {};
  });
  if (!written) return std::unexpected(written.error());
  return {};
}

// One row: the working folder, the link, the row, in that order.
std::expected<std::optional<Carried>, StateError> carry_row(const state::ManagedStorage& storage, const Row& row) {
  const auto& files = storage.file_system();
  const fs::path working = storage.working_path(row.center_id, row.expected_hash);
  ORVANE_TRY(moved, checked(state::redirect_points_to(row.entry_path, working, files)));
  if (!*moved) {
    // A link naming the store folder is the library's whatever its inode (a restored copy has a
    // new one); whatever else stands there now is not, and is left as it is.
    ORVANE_TRY(ours, checked(state::redirect_points_to(row.entry_path, row.expected_target, files)));
    if (!*ours) return std::nullopt;
    auto present = files.is_directory(storage.artifact_path(row.expected_hash));
    if (!present || !*present) return std::nullopt;
    // The link led into the store, where the user's edits went: the copy keeps them.
    ORVANE_TRY_VOID(state::working_folders::seed(storage, row.center_id, row.expected_hash,
                                                 state::working_folders::Copied::as_it_is));
    const fs::path side = row.entry_path.parent_path() / ("." + row.entry_path.filename().string() + ".orvane-link");
    ORVANE_TRY_VOID(state::working_folders::file_call(side, files.remove_tree(side)));
    ORVANE_TRY_VOID(checked(state::links::create_directory_redirect(working, side, files)));
    if (auto swapped = files.renameat2(AT_FDCWD, side, AT_FDCWD, row.entry_path, 0); !swapped) {
      (void)files.remove_tree(side);
      return std::unexpected(state::working_folders::file_failure(swapped.error().value(), row.entry_path));
    }
  }
  ORVANE_TRY(identity, checked(state::links::identity(row.entry_path, files)));
  return Carried{&row, working, *identity};
}

// A link that still names its working folder under a new inode (the home restored from a copy)
// gets its row's identity again, so that every later check of the identity holds. An entry that
// cannot be looked at is left to the commands that meet it, which name it.
std::expected<void, StateError> rerecord_identities(const state::ManagedStorage& storage, const std::vector<Row>& rows) {
  const auto& files = storage.file_system();
  std::vector<Carried> moved;
  for (const Row& row : rows) {
    if (!row.identity_json) continue;
    auto ours = state::redirect_points_to(row.entry_path, row.expected_target, files);
    if (!ours || !*ours) continue;
    auto same = state::matches_recorded_identity(row.entry_path, *row.identity_json, files);
    auto identity = state::links::identity(row.entry_path, files);
    if (!same || *same || !identity) continue;
    moved.push_back(Carried{&row, row.expected_target, *identity});
  }
  return record(storage, moved);
}

constexpr std::size_t parallel_seal_floor = 64;
constexpr unsigned most_seal_threads = 4;

std::expected<void, StateError> seal_store(const state::ManagedStorage& storage) {
  const auto& files = storage.file_system();
  const fs::path folder = storage.content_root() / "sha256";
  std::vector<std::string> names;
  {
    auto directory = files.open_at(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!directory && directory.error().value() == ENOENT) return {};
    if (!directory) return std::unexpected(state::working_folders::file_failure(directory.error().value(), folder));
    ORVANE_TRY(listed, state::working_folders::file_call(folder, files.list(directory->get())));
    names = std::move(*listed);
  }
  const state::FileArtifactStore store(storage.content_root(), storage.file_system_handle());
  // Each artifact is a folder of its own: runs of consecutive ones are sealed on a few threads,
  // and the first failing one in the listing's order is the answer.
  const unsigned threads = base::sharing_threads(names.size(), parallel_seal_floor, most_seal_threads);
  const std::size_t per_run = (names.size() + threads - 1) / threads;
  std::vector<std::optional<StateError>> failures(threads);
  base::run_slots(threads, [&](unsigned slot) {
    const std::size_t end = std::min(names.size(), (slot + 1) * per_run);
    for (std::size_t index = slot * per_run; index < end; ++index) {
      if (!state::is_artifact_hash(names[index])) continue;
      if (auto sealed = store.seal(names[index]); !sealed) {
        failures[slot].emplace(
            base::caused_by(base::Error("io_error", std::string(sealed.error().message())), sealed.error()));
        return;
      }
    }
  });
  for (auto& failure : failures)
    if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace

std::expected<void, StateError> write_marker(const state::ManagedStorage& storage);

bool settled(const state::ManagedStorage& storage) {
  return storage.file_system().exists(storage.content_root() / "working" / marker_name).value_or(false);
}

std::expected<void, StateError> carry_over(const state::ManagedStorage& storage, bool always) {
  if (!always && settled(storage)) return {};
  ORVANE_TRY(rows, store_rows(storage));
  std::vector<Carried> carried;
  for (const auto& row : *rows) {
    auto one = carry_row(storage, row);
    if (!one) {
      // What was carried before the failure is recorded all the same.
      ORVANE_TRY_VOID(record(storage, carried));
      return std::unexpected(std::move(one).error());
    }
    if (*one) carried.push_back(std::move(**one));
  }
  ORVANE_TRY_VOID(record(storage, carried));
  if (always) {
    // A working folder deleted by hand is made again from its artifact.
    ORVANE_TRY(current, store_rows(storage, true));
    // One whose artifact no longer holds its bytes waits for the artifact's repair from its
    // versions, which carries over again.
    for (const auto& row : *current) {
      if (!storage.file_system().is_directory(storage.artifact_path(row.expected_hash)).value_or(false)) continue;
      auto seeded = state::working_folders::seed(storage, row.center_id, row.expected_hash);
      if (!seeded && seeded.error().code() != state::working_folders::changed_artifact_code)
        return std::unexpected(std::move(seeded).error());
    }
    ORVANE_TRY_VOID(rerecord_identities(storage, *current));
  }
  return settle(storage);
}

std::expected<void, StateError> settle(const state::ManagedStorage& storage) {
  if (settled(storage)) return {};
  // No link leads into the store any more: every artifact becomes read-only.
  ORVANE_TRY_VOID(seal_store(storage));
  return write_marker(storage);
}

std::expected<void, StateError> write_marker(const state::ManagedStorage& storage) {
  const fs::path root = storage.content_root() / "working";
  const auto& files = storage.file_system();
  ORVANE_TRY_VOID(state::working_folders::file_call(root, files.create_directories_below(storage.root(), root, 0700)));
  auto marker = files.create_file(root / marker_name, {}, 0600, false);
  if (!marker && marker.error().value() != EEXIST)
    return std::unexpected(state::working_folders::file_failure(marker.error().value(), root / marker_name));
  return {};
}

void carry_over_on_open(const state::ManagedStorage& storage) {
  if (settled(storage)) return;
  auto rows = store_rows(storage);
  if (!rows) return;
  // Nothing to carry over needs no lock: only the marker is written.
  if (!rows->empty()) {
    auto guard = storage.mutation_coordinator().acquire();
    if (!guard) return;
    (void)carry_over(storage, true);
    return;
  }
  (void)write_marker(storage);
}

}  // namespace orvane::persistence::state::layout_carry_over
