/*
 * Drives a HostState directly against a temporary home and checks the values it returns or the
 * exact text of its errors. The AgentHostTest cases first lay out files under home(), then build a
 * host for one agent key and one operation with the fixture's host(), which takes roots and
 * permissions from the bundled manifest. Key and operation together decide what is open, so the
 * same path is often asked through two hosts that must answer differently. A change to a bundled
 * manifest's roots or permissions can therefore change results here. The last test checks
 * ReadRoots and path_is_within without a host.
 */
#include "orvane/extension-runtime/agent_host.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "agent_home_fixture.hpp"
#include "orvane/base/testing/temporary_directory.hpp"

namespace orvane::extension_runtime {
namespace {

using extension_sdk::PathKind;
namespace fs = std::filesystem;

using AgentHostTest = AgentHome;

TEST_F(AgentHostTest, PathKindTellsMissingOutsideTheRootsAndDeniedWithoutAccess) {
  write(".claude/agents/a.md", "x");
  write("notes/file.txt", "x");
  auto subagents = host("claude-code", "subagent-plan");
  EXPECT_EQ(subagents.path_kind(at(".claude/agents/a.md")), PathKind::File);
  EXPECT_EQ(subagents.path_kind(at(".claude/agents")), PathKind::Directory);
  EXPECT_EQ(subagents.path_kind(at(".claude/none")), PathKind::Missing);
  // The file exists but lies outside this host's roots. It gets the same answer as a path that is
  // not there, so the guest cannot tell the two apart.
  EXPECT_EQ(subagents.path_kind(at("notes/file.txt")), PathKind::Missing);
  EXPECT_EQ(subagents.path_kind("relative/path"), PathKind::Missing);
  // Denied depends on the operation, not on the path: the host above reports this very file as
  // File.
  EXPECT_EQ(host("claude-code", "identity").path_kind(at(".claude/agents/a.md")), PathKind::Denied);

  // Without file_sources granted, the same question is denied.
  HostState without(home(), {}, ReadRoots::make(home(), {".claude"}, {}, {}), "subagent-plan",
                    {Permission::CliInvoke}, true);
  EXPECT_EQ(without.path_kind(at(".claude/agents/a.md")), PathKind::Denied);
  EXPECT_EQ(without.read_file(at(".claude/agents/a.md")).error().message(), "permission_denied");

  // Planning a run may look anywhere under home, but read nothing.
  auto plan = host("claude-code", "invocation-plan");
  EXPECT_EQ(plan.path_kind(at("notes/file.txt")), PathKind::File);
  // The root folder exists, but the wider view of this operation ends at home, and beyond it the
  // answer is Missing, not Denied.
  EXPECT_EQ(plan.path_kind("/"), PathKind::Missing);
  EXPECT_EQ(plan.read_file(at("notes/file.txt")).error().message(), "permission_denied");
  EXPECT_EQ(plan.list_directory(at("notes")).error().message(), "permission_denied");
}

TEST_F(AgentHostTest, ScopedChecksCompareWholeComponentsAfterResolvingLinks) {
  write(".claude/settings.json", "{}");
  // Begins with the same characters as `.claude` but is another folder, so comparing strings by
  // prefix would wrongly let it in.
  write(".claude-extra/secret.txt", "secret");
  write("outside.txt", "outside");
  // The link itself sits inside the root while its target does not, so a check of the path as
  // written would pass it.
  fs::create_symlink(home() / "outside.txt", home() / ".claude/link.txt");
  fs::create_directory_symlink(home() / ".claude", home() / "claude-link");
  auto reads = host("claude-code", "skill-sources");

  EXPECT_TRUE(reads.read_file(at(".claude/settings.json")).has_value());
  EXPECT_EQ(reads.read_file(at(".claude-extra/secret.txt")).error().message(), "path_outside_grant");
  EXPECT_EQ(reads.read_file(at(".claude/link.txt")).error().message(), "path_outside_grant");
  // As written this starts with `.claude`; resolved it is `outside.txt` directly under home, and
  // the resolved path is what counts.
  EXPECT_EQ(reads.read_file(at(".claude/../outside.txt")).error().message(), "path_outside_grant");
  // A link into a root from outside reads what it points at.
  EXPECT_TRUE(reads.read_file(at("claude-link/settings.json")).has_value());
  EXPECT_EQ(reads.read_file(".claude/settings.json").error().message(), "path_not_absolute");
  // Inside the root, a missing file gives the system's own error text, which keeps it distinct
  // from a refusal.
  EXPECT_EQ(reads.read_file(at(".claude/none.json")).error().message(), "No such file or directory");
  // The result is the link's target. at() joins onto home() as it stands, so this equality needs a
  // home path that holds no links itself.
  EXPECT_EQ(reads.canonical_path(at("claude-link/settings.json")), at(".claude/settings.json"));
  // A target outside the roots yields no value here, where read_file gives an error.
  EXPECT_EQ(reads.canonical_path(at(".claude/link.txt")), std::nullopt);
}

TEST_F(AgentHostTest, ExtraSkillRootsCountOnlyWhileListingSkillSources) {
  base::TemporaryDirectory plugin = base::testing::temporary_directory("plugin-");
  std::ofstream(plugin.path() / "plugin.json") << "{}";
  // Resolved up front, because the host compares resolved paths and the temporary folder may
  // itself be reached through a link.
  const fs::path root = fs::canonical(plugin.path());
  const std::string manifest = (root / "plugin.json").string();

  auto sources = host("claude-code", "skill-sources", {root});
  EXPECT_TRUE(sources.read_file(manifest).has_value());
  EXPECT_EQ(sources.path_kind(root.string()), PathKind::Directory);
  auto subagents = host("claude-code", "subagent-plan", {root});
  // The same extra root was handed over, but under this operation it does not count: reading is
  // refused and the kind is Missing.
  EXPECT_EQ(subagents.read_file(manifest).error().message(), "path_outside_grant");
  EXPECT_EQ(subagents.path_kind(manifest), PathKind::Missing);
}

TEST_F(AgentHostTest, ReadsRegularFilesOnlyAndUpToTheBound) {
  folder(".claude");
  ASSERT_EQ(::mkfifo((home() / ".claude/history.jsonl").c_str(), 0600), 0);
  auto history = host("claude-code", "locate-history");
  // A FIFO nobody writes to would block a plain open and read forever.
  EXPECT_EQ(history.read_file(at(".claude/history.jsonl")).error().message(), "unreadable");
  // The FIFO exists, yet it is neither a regular file nor a folder, so it is reported as Missing.
  EXPECT_EQ(history.path_kind(at(".claude/history.jsonl")), PathKind::Missing);

  write(".claude/exact.txt", "12345678");
  write(".claude/over.txt", "123456789");
  HostLimits limits;
  // The bound is inclusive: 8 bytes are read whole, while 9 bytes fail with an error and are not
  // cut to 8.
  limits.max_file_bytes = 8;
  auto reads = host("claude-code", "subagent-plan", {}, limits);
  EXPECT_EQ(reads.read_file(at(".claude/exact.txt")).value().size(), 8u);
  EXPECT_EQ(reads.read_file(at(".claude/over.txt")).error().message(), "file_too_large");
  EXPECT_EQ(reads.read_file(at(".claude")).error().message(), "unreadable");
}

TEST_F(AgentHostTest, ListingKeepsTheFirstTenThousandNamesSorted) {
  const fs::path many = folder(".claude/many");
  // Makes 500 names more than the limit. The listing must still succeed with 10,000 of them,
  // without an error for the rest.
  for (int i = 0; i < 10'500; ++i) {
    ::close(::open((many / ("entry-" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  }
  auto names = host("claude-code", "skill-sources").list_directory(many.string());
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->size(), 10'000u);
  // Folders are read in no particular order, so the host has to sort. The order is by text:
  // entry-10 comes before entry-2.
  EXPECT_TRUE(std::ranges::is_sorted(*names));
  EXPECT_EQ(host("claude-code", "skill-sources").list_directory(at(".claude/many/entry-1")).error().message(),
            "Not a directory");
}

TEST_F(AgentHostTest, QueriesMustBeOnePlainSelect) {
  database(".codex/state_5.sqlite", "CREATE TABLE threads(cwd TEXT); INSERT INTO threads VALUES ('/a'), ('/b');");
  auto history = host("codex", "locate-history");
  const std::string db = at(".codex/state_5.sqlite");
  // Leading white space and the letter case of the keyword do not matter.
  for (const std::string query : {"  \n SELECT cwd FROM threads", "select cwd from threads", "Select cwd from threads"}) {
    EXPECT_EQ(history.query_sqlite(db, query), (std::vector<std::string>{"/a", "/b"})) << query;
  }
  // One broken rule each: a tab where a space must follow the keyword, a start other than SELECT,
  // a second statement, an empty text, a keyword run into the next word, and a text that is too
  // long. The last has 8 bytes up to and including the opening quote, 4,088 of filler and a
  // closing quote, 4,097 in all.
  for (const std::string& query : {std::string("select\tcwd from threads"), std::string("WITH x AS (SELECT 1) SELECT * FROM x"),
                                   std::string("SELECT cwd FROM threads; DELETE FROM threads"), std::string(""),
                                   std::string("selectcwd from threads"), "SELECT '" + std::string(4'088, 'x') + "'"}) {
    EXPECT_EQ(history.query_sqlite(db, query).error().message(), "invalid_query") << query.substr(0, 40);
  }
  // 4,096 bytes is still a query.
  EXPECT_TRUE(history.query_sqlite(db, "SELECT '" + std::string(4'087, 'x') + "'").has_value());
  // The agent and database are the same as above; only the operation differs, and that is enough
  // to refuse the query.
  EXPECT_EQ(host("codex", "skill-sources").query_sqlite(db, "SELECT cwd FROM threads").error().message(),
            "permission_denied");
  // The right operation is not enough either: with the grants of claude-code the query is refused,
  // though this select reads no table.
  EXPECT_EQ(host("claude-code", "locate-history").query_sqlite(db, "SELECT 'x'").error().message(),
            "permission_denied");
}

TEST_F(AgentHostTest, QueryFailuresAreUnreadableOrIncompatible) {
  // Column v of t has no declared type, so SQLite keeps 4 as an integer beside the three texts.
  // The two texts in big have 10 bytes each.
  database(".codex/state_5.sqlite",
           "CREATE TABLE t(v); INSERT INTO t VALUES ('a'), ('b'), ('c'), (4); CREATE TABLE big(v TEXT);"
           "INSERT INTO big VALUES ('0123456789'), ('0123456789');");
  const std::string db = at(".codex/state_5.sqlite");
  HostLimits limits;
  limits.max_query_rows = 2;
  limits.max_query_result_bytes = 15;
  auto history = host("codex", "locate-history", {}, limits);
  // The row limit cuts the result and the call still succeeds. Reading stops after b, so the
  // integer 4, an error in the next check, does no harm here.
  EXPECT_EQ(history.query_sqlite(db, "SELECT v FROM t"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(history.query_sqlite(db, "SELECT v FROM t WHERE v = 4").error().message(), "incompatible");
  EXPECT_EQ(history.query_sqlite(db, "SELECT v FROM missing").error().message(), "incompatible");
  // SQLite would treat the unbound parameter as NULL and return no rows, which would look like a
  // true empty result, so the host reports an error.
  EXPECT_EQ(history.query_sqlite(db, "SELECT v FROM t WHERE v = ?1").error().message(), "incompatible");
  // The byte limit fails the whole call, unlike the row limit: the first text fits with 10 of 15
  // bytes, the second would make 20, and the first is not returned alone.
  EXPECT_EQ(history.query_sqlite(db, "SELECT v FROM big").error().message(), "result_too_large");
  write(".codex/not-a-database", "plain text, long enough to be no SQLite header at all.........");
  EXPECT_EQ(history.query_sqlite(at(".codex/not-a-database"), "SELECT v FROM t").error().message(), "incompatible");
  ASSERT_EQ(::mkfifo((home() / ".codex/fifo.sqlite").c_str(), 0600), 0);
  EXPECT_EQ(history.query_sqlite(at(".codex/fifo.sqlite"), "SELECT v FROM t").error().message(), "unreadable");
  EXPECT_EQ(history.query_sqlite(at("elsewhere.sqlite"), "SELECT v FROM t").error().message(),
            "No such file or directory");

  // With no time allowed, only the deadline can end the next query early. It joins t with itself
  // six times, 4,096 combinations, and no six joined one-character values equal the four
  // characters of 'none', so no row ever reaches the row or byte limit.
  limits.query_deadline = std::chrono::milliseconds(0);
  auto hurried = host("codex", "locate-history", {}, limits);
  EXPECT_EQ(hurried
                .query_sqlite(db,
                              "SELECT a.v FROM t a, t b, t c, t d, t e, t f WHERE a.v || b.v || c.v || d.v "
                              "|| e.v || f.v = 'none'")
                .error()
                .message(),
            "incompatible");
}

TEST_F(AgentHostTest, BuiltInHistoryMayTellTheKindOfAnyProjectFolder) {
  base::TemporaryDirectory project = base::testing::temporary_directory("project-");
  EXPECT_EQ(host("claude-code", "locate-history").path_kind(project.path().string()), PathKind::Directory);
  EXPECT_EQ(host("codex", "locate-history").path_kind(project.path().string()), PathKind::Directory);
  // The only difference is built_in being false. The folder is not under home, so without that
  // privilege it looks Missing.
  EXPECT_EQ(host("claude-code", "locate-history", {}, {}, false).path_kind(project.path().string()),
            PathKind::Missing);
  EXPECT_EQ(host("claude-code", "locate-history").path_kind((project.path() / "gone").string()), PathKind::Missing);
}

TEST_F(AgentHostTest, ResolvesProgramsOnTheHostsOwnPath) {
  const fs::path bin = folder("bin");
  // write() sets no execute bit, so finding this file below shows that the lookup does not ask for
  // one.
  write("bin/claude", "#!/bin/sh\n");
  // A folder with a program's name, in a directory on the search path, must not pass for the
  // program.
  folder("bin/codex");
  const char* saved = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string previous = saved == nullptr ? "" : saved;
  ::setenv("PATH", ("relative:" + bin.string() + ":/usr/bin").c_str(), 1);
  auto probe = host("claude-code", "identity");
  EXPECT_EQ(probe.resolve_cli("claude"), (bin / "claude").string());
  // The folder in bin is skipped and the search goes on, so this also expects /usr/bin to hold no
  // program of that name.
  EXPECT_EQ(probe.resolve_cli("codex"), std::nullopt);
  // Only bare names are looked up; a name with a slash gives no value.
  EXPECT_EQ(probe.resolve_cli("bin/claude"), std::nullopt);
  EXPECT_EQ(probe.resolve_cli(""), std::nullopt);
  // Built without CliInvoke while PATH still leads to claude, so the missing permission alone
  // explains the empty answer.
  HostState no_probe(home(), {}, ReadRoots::make(home(), {}, {}, {}), "identity", {Permission::FileSources}, true);
  EXPECT_EQ(no_probe.resolve_cli("claude"), std::nullopt);
  ::setenv("PATH", previous.c_str(), 1);
  EXPECT_EQ(probe.platform(), "linux");
}

TEST(ReadRoots, JoinsTheManifestsRootsOntoTheCanonicalHome) {
  base::TemporaryDirectory home = base::testing::temporary_directory("roots-");
  // The link stands beside the temporary folder, not in it, so the folder's own cleanup would
  // leave it behind and the test removes it by hand.
  const fs::path link = home.path().parent_path() / (home.path().filename().string() + "-link");
  fs::create_directory_symlink(home.path(), link);
  const auto roots = ReadRoots::make(link, {".codex"}, {".codex/history"}, {".codex/db"});
  const fs::path canonical_home = fs::canonical(home.path());
  EXPECT_EQ(roots.file_source_roots, (std::vector<fs::path>{canonical_home / ".codex"}));
  // Roots for history files and for history databases end up in one list, files first.
  EXPECT_EQ(roots.history_roots, (std::vector<fs::path>{canonical_home / ".codex/history", canonical_home / ".codex/db"}));
  EXPECT_EQ(roots.home_roots, (std::vector<fs::path>{canonical_home}));
  fs::remove(link);
  EXPECT_TRUE(path_is_within("/a/b/c", "/a/b"));
  // A folder counts as within itself, and a trailing slash changes nothing.
  EXPECT_TRUE(path_is_within("/a/b", "/a/b/"));
  EXPECT_FALSE(path_is_within("/a/bc", "/a/b"));
}

}  // namespace
}  // namespace orvane::extension_runtime
