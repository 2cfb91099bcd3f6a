/*
 * Finds the description of a center and copies confirmed translations from candidates to centers.
 * Reading inspects the artifact's SKILL.md first, then prefers the confirmed text stored for the
 * center and falls back to the description in the manifest. The copy routines work on the caller's
 * connection and open no transaction, so several copies are atomic only within one the caller
 * holds. The lookups at the end load center snapshots, singly or many from one view.
 */
#include "orvane/persistence/state/skill_metadata.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "orvane/base/file_system.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/content-contracts/skill_description.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "state/records/center_rows.hpp"
#include "state/records/library_records.hpp"

namespace orvane::persistence::state::skill_metadata {
namespace {

// The words of the text on one line: every run of Unicode white space becomes one space, and
// none is left at either end. A byte that does not decode stays part of its word.
std::string single_line(std::string_view text) {
  // Traced with "  a \t b ": the leading spaces set no flag because the line is still empty, the
  // run between the words sets it once, and the trailing space is never written out, which gives
  // "a b".
  std::string line;
  bool space = false;
  std::uint32_t code_point = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    if (!base::next_code_point(text, at, code_point)) {
      ++at;
    } else if (base::is_white_space(code_point)) {
      space = !line.empty();
      continue;
    }
    if (space) line += ' ';
    space = false;
    line.append(text.substr(start, at - start));
  }
  return line;
}

enum class Manifest { Missing, TooLarge, Readable };

// A link is not followed, so a SKILL.md that is a symbolic link counts as missing, as do a
// directory and a failed stat. A file of exactly the bound is still readable.
Manifest inspect_manifest(const std::filesystem::path& path) {
  auto metadata = base::real_file_system()->fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
  if (!metadata || !S_ISREG(metadata->st_mode)) return Manifest::Missing;
  if (static_cast<std::uintmax_t>(metadata->st_size) > max_manifest_bytes) return Manifest::TooLarge;
  return Manifest::Readable;
}

std::expected<std::string, std::string> read_manifest(const std::filesystem::path& path) {
  const base::FileSystem& files = *base::real_file_system();
  // The path is looked up again after the inspection; O_NOFOLLOW refuses a link that has taken the
  // file's place meanwhile.
  auto file = files.open_at(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW);
  if (!file) return std::unexpected(std::string(skill_metadata_unavailable));
  auto read = files.read_bounded(file->get(), static_cast<std::size_t>(max_manifest_bytes));
  if (!read) return std::unexpected(std::string(skill_metadata_unavailable));
  std::string text = std::move(*read);
  // A file that grew past the bound after it was measured is read up to the bound.
  if (text.size() > max_manifest_bytes) text.resize(static_cast<std::size_t>(max_manifest_bytes));
  // Tested after the cut, so a bound that falls inside a multi-byte character makes the read fail.
  if (!base::is_valid_utf8(text)) return std::unexpected(std::string(skill_metadata_unavailable));
  return text;
}

}  // namespace

// An item without a confirmed text selects no row, and the center keeps whatever translation it
// had. Otherwise the center's one row is inserted or overwritten.
std::expected<void, StateError> copy_confirmed_to_center(sqlite::Connection& connection, std::string_view center_id,
                                                          std::string_view item_id) {
  ORVANE_TRY(statement, connection.prepare(
      "INSERT INTO center_description_translations (center_id, confirmed_text, target_language, source_hash) "
      "SELECT ?1, confirmed_text, confirmed_target_language, confirmed_source_hash "
      "FROM candidate_description_translations WHERE item_id = ?2 AND confirmed_text IS NOT NULL "
      "ON CONFLICT(center_id) DO UPDATE SET confirmed_text = excluded.confirmed_text, "
      "target_language = excluded.target_language, source_hash = excluded.source_hash"));
  ORVANE_TRY(done, statement->bind(1, center_id).bind(2, item_id).run());
  return {};
}

std::expected<void, StateError> copy_confirmed_to_origins(sqlite::Connection& connection, std::string_view item_id) {
  // The ids are collected first so that the SELECT is finished before rows are written. A failure
  // stops at that center; undoing the earlier copies is up to the caller's transaction.
  std::vector<std::string> centers;
  {
    ORVANE_TRY(statement, connection.prepare("SELECT center_id FROM origins WHERE item_id = ?1"));
    statement->bind(1, item_id);
    while (true) {
      ORVANE_TRY(row, statement->step());
      if (!*row) break;
      centers.push_back(statement->column_text(0));
    }
  }
  for (const std::string& center : centers)
    ORVANE_TRY_VOID(copy_confirmed_to_center(connection, center, item_id));
  return {};
}

std::expected<library::SkillMetadata, StateError> read(const ManagedStorage& storage,
                                                        const library::CenterSnapshot& center) {
  // The artifact directory is named by the hash in lowercase, whatever case the record holds.
  const std::filesystem::path manifest = storage.artifact_path(center.artifact_hash) / "SKILL.md";
  // The manifest decides first: a missing one returns its code even when a confirmed text is
  // stored, and one over the bound gives neither a description nor a code.
  switch (inspect_manifest(manifest)) {
    case Manifest::Missing:
      return library::SkillMetadata{.description = std::nullopt,
                                    .unavailable_code = std::string(center_content_missing)};
    case Manifest::TooLarge:
      return library::SkillMetadata{};
    case Manifest::Readable:
      break;
  }
  ORVANE_TRY(text, read_manifest(manifest));

  std::optional<std::string> confirmed;
  {
    ORVANE_TRY(held, storage.state_store().connection());
    ORVANE_TRY(statement, held->connection().prepare(
        "SELECT confirmed_text FROM center_description_translations WHERE center_id = ?1"));
    ORVANE_TRY(row, statement->bind(1, center.id).step());
    if (*row) confirmed = statement->column_text(0);
  }

  library::SkillMetadata metadata;
  if (confirmed) {
    // The confirmed text is returned as stored; only the parsed description is folded to one line,
    // and a blank one leaves the description unset.
    metadata.description = std::move(confirmed);
  } else if (auto described = content_contracts::parse_skill_description(*text)) {
    std::string line = single_line(*described);
    if (!line.empty()) metadata.description = std::move(line);
  }
  return metadata;
}

}  // namespace orvane::persistence::state::skill_metadata

namespace orvane::persistence::state {

namespace {

// The LEFT JOIN keeps a center that has no origins, with a NULL item id. Of several origins the
// lowest item id is taken, "a" before "b".
constexpr std::string_view skill_sql =
    "SELECT centers.id, centers.kind, centers.name, centers.artifact_hash, origins.item_id FROM centers "
    "LEFT JOIN origins ON origins.center_id = centers.id WHERE centers.id = ?1 ORDER BY origins.item_id LIMIT 1";

}  // namespace

std::expected<std::optional<library::CenterSnapshot>, StateError> skill(const ManagedStorage& storage,
                                                                         std::string_view center_id) {
  ORVANE_TRY(held, storage.state_store().connection());
  ORVANE_TRY(statement, held->connection().prepare(skill_sql));
  statement->bind(1, center_id);
  ORVANE_TRY(center, repositories::first_center(*statement));
  return std::move(*center);
}

// Each result stands at the index of its id, so a repeated id gives a repeated entry.
std::expected<std::vector<std::optional<library::CenterSnapshot>>, StateError> skills(
    const ManagedStorage& storage, const std::vector<std::string_view>& center_ids) {
  ORVANE_TRY(held, storage.state_store().connection());
  auto& connection = held->connection();
  ORVANE_TRY(statement, connection.prepare(skill_sql));
  // One read transaction: every skill comes from one view of the database.
  const bool own_transaction = !connection.in_transaction();
  // SQLite refuses BEGIN inside an open transaction, so a transaction of the caller is used as it
  // is and left for the caller to end.
  if (own_transaction)
    ORVANE_TRY_VOID(connection.execute("BEGIN"));
  std::vector<std::optional<library::CenterSnapshot>> found;
  found.reserve(center_ids.size());
  for (const auto center_id : center_ids) {
    // SQLite rejects a bind on a statement that is still on a row, so the previous id's read is
    // reset first.
    statement->reset();
    statement->bind(1, center_id);
    auto center = repositories::first_center(*statement);
    if (!center) {
      statement->reset();
      if (own_transaction) detail::rollback_if_open(connection);
      return std::unexpected(center.error().text());
    }
    found.push_back(std::move(*center));
  }
  // A statement still reading would hold its read lock past the commit.
  statement->reset();
  if (own_transaction)
    ORVANE_TRY_VOID(detail::commit(connection));
  return found;
}

}  // namespace orvane::persistence::state
