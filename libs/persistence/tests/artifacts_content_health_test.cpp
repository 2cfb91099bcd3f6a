/*
 * Tests the readings of a content folder: one that keeps file bytes, one that keeps digests and
 * stamps, a one-pass reading for sealed folders, and one for a single record file. A test builds a
 * small tree in a temporary home, runs a reading and compares the bundle or the exact error text.
 * Changes in the middle of a reading come from a hook called after a file is read, which stays set
 * until it is replaced. Failing system calls come from a file system passed as the last argument,
 * which also counts calls. The digest memo is tested through those counts and directly with
 * made-up stamps.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "state/content/content_observation.hpp"
#include "state/content/file_digest_memo.hpp"
#include "entries_fixture.hpp"
#include "orvane/base/faulty_file_system.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/persistence/state/content_health.hpp"

namespace orvane::persistence {
namespace {

using testing::TemporaryHome;

class ContentHealth : public TemporaryHome {
protected:
  // The hook outlives the test object, while the lambdas given to it capture the fixture by
  // reference. Clearing it here, which also happens after a failed ASSERT, keeps a later test from
  // calling into a destroyed one.
  void TearDown() override { state::content_health::set_after_file_read_hook({}); }

  // Returns "ok" for every result that is not an error. A missing folder also counts as "ok",
  // because it succeeds with an empty optional, so "ok" alone does not prove that a bundle was
  // read.
  std::string failure_of(const std::filesystem::path& folder) {
    auto read = state::content_health::read_bundle(folder, "skill", "origin");
    return read ? "ok" : std::string(read.error().message());
  }
};

TEST_F(ContentHealth, ReadsInByteOrderDepthFirst) {
  // The entries are created out of order, so that creation order cannot pass for the sorted order
  // expected below.
  file("skill/c", "C");
  file("skill/b/x", "X", 0644);
  file("skill/a", "A", 0610);  // group execute only
  file("skill/B", "upper");
  folder("skill/empty");
  auto read = state::content_health::read_bundle(at("skill"), "skill", "item-7");
  // The outer result says whether the reading succeeded, the inner optional whether the folder
  // exists. Both must hold before the double dereference.
  ASSERT_TRUE(read && *read) << (read ? "" : read.error().message());
  const auto& bundle = **read;
  EXPECT_EQ(bundle.name, "skill");
  EXPECT_EQ(bundle.origin, "item-7");
  // No file path would reveal the empty folder, so folders are listed on their own. The root is
  // not among them.
  EXPECT_EQ(bundle.directories, (std::vector<std::string>{"b", "empty"}));
  std::vector<std::string> paths;
  for (const auto& f : bundle.files) paths.push_back(f.path);
  // Byte order puts "B" (0x42) before "a" (0x61), and the contents of "b" come before its sibling
  // "c".
  EXPECT_EQ(paths, (std::vector<std::string>{"B", "a", "b/x", "c"}));
  // Index 1 is "a" with mode 0610: the group's execute bit is enough, though the owner has none.
  EXPECT_TRUE(bundle.files[1].executable);
  EXPECT_FALSE(bundle.files[2].executable);
  EXPECT_EQ(bundle.files[3].bytes, std::vector<std::uint8_t>{'C'});
}

TEST_F(ContentHealth, MissingFolderIsNothingButALinkedFolderIsAFailure) {
  auto missing = state::content_health::read_bundle(at("nothing"), "n", "o");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // The target is a real folder, so only the link itself can make this reading fail.
  folder("real");
  EXPECT_TRUE(failure_of(link("alias", at("real"))).starts_with("cannot read center content: "));
  EXPECT_TRUE(failure_of(file("plain", "x")).starts_with("cannot read center content: "));
}

TEST_F(ContentHealth, LinksAndSpecialFilesAnywhereFailTheReading) {
  file("skill/SKILL.md", "x");
  link("skill/deep/inner", at("skill/SKILL.md"));
  // Each refusal names the entry that caused it.
  const std::string redirected = "cannot read center content: center content contains a redirected path: ";
  const std::string special = "cannot read center content: center content contains a special file: ";
  EXPECT_EQ(failure_of(at("skill")), redirected + at("skill/deep/inner").string());
  // Each offending entry is removed before the next is added, so that the error can only name the
  // new one.
  std::filesystem::remove_all(at("skill/deep"));
  // This link points back to the folder that holds it, so a reading that followed it would descend
  // into itself.
  link("skill/dir-link", at("skill"));
  EXPECT_EQ(failure_of(at("skill")), redirected + at("skill/dir-link").string());
  std::filesystem::remove(at("skill/dir-link"));
  EXPECT_EQ(failure_of(at("skill")), "ok");

  pipe("skill/fifo");  // opening it must not block
  // Opening a pipe for reading normally waits for a writer, and there is none here, so a blocking
  // open would hang the test instead of failing it.
  EXPECT_EQ(failure_of(at("skill")), special + at("skill/fifo").string());
  std::filesystem::remove(at("skill/fifo"));

  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = at("skill/sock").native();
  // The strict comparison leaves room for a terminating zero, which the zeroed address already
  // holds after the copied path.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  // Binding alone creates the socket's entry in the folder; nothing has to listen or connect.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(failure_of(at("skill")), special + at("skill/sock").string());
  ::close(listener);
}

TEST_F(ContentHealth, NamesThatAreNotUtf8AreRefused) {
  file("skill/SKILL.md", "x");
  // The byte 0xff never occurs in valid UTF-8. The expected message names the folder and not the
  // entry.
  file(std::string("skill/bad-\xff"), "x");
  EXPECT_EQ(failure_of(at("skill")), "cannot read center content: center content path is not UTF-8: " + at("skill").string());
}

TEST_F(ContentHealth, ChangesDuringTheReadingAreDetected) {
  file("skill/a", "first");
  file("skill/b/x", "second");
  struct Case {
    std::string name;
    // Receives the path, relative to the folder, of the file that was just read.
    std::function<void(const std::string&)> change;
  };
  const std::vector<Case> cases = {
      {"appended", [&](const std::string& p) { if (p == "a") std::ofstream(at("skill/a"), std::ios::app) << "more"; }},
      {"added to a listed directory",
       [&](const std::string& p) { if (p == "a") std::ofstream(at("skill/late")) << "late"; }},
      {"folder replaced", [&](const std::string& p) {
         // "b/x" is the last file read, so all bytes are already collected when the folder is
         // swapped. The copy holds the same names and bytes, so comparing contents would not
         // reveal the change.
         if (p != "b/x") return;
         std::filesystem::rename(at("skill"), at("skill-old"));
         std::filesystem::copy(at("skill-old"), at("skill"), std::filesystem::copy_options::recursive);
       }},
  };
  for (const auto& c : cases) {
    state::content_health::set_after_file_read_hook(c.change);
    EXPECT_EQ(failure_of(at("skill")),
              "cannot read center content: center content changed during observation: " + at("skill").string())
        << c.name;
    state::content_health::set_after_file_read_hook({});
    // The cleanup is the same for every case; removing a path that does not exist is no error.
    std::filesystem::remove_all(at("skill-old"));
    std::filesystem::remove(at("skill/late"));
    // The same tree reads well once nothing changes it, so the failure came from the change and
    // not from what it left behind, such as the longer "a".
    EXPECT_EQ(failure_of(at("skill")), "ok") << c.name;
  }
}

TEST_F(ContentHealth, ObservingKeepsTheReadingsEntriesWithDigestsAndFailsAlike) {
  file("skill/c", "C");
  // Together with the empty "a", this covers a digest over no bytes and one over 100,000.
  file("skill/b/x", std::string(100'000, 'x'), 0755);
  file("skill/a", "");
  folder("skill/empty");
  auto read = state::content_health::read_bundle(at("skill"), "skill", "item-7");
  auto observed = state::content_health::observe_bundle(at("skill"), "skill", "item-7");
  ASSERT_TRUE(read && *read && observed && *observed);
  const auto& bundle = **read;
  const auto& named = **observed;
  EXPECT_EQ(named.root, at("skill"));
  EXPECT_EQ(named.directories, bundle.directories);
  ASSERT_EQ(named.files.size(), bundle.files.size());
  for (std::size_t i = 0; i < named.files.size(); ++i) {
    EXPECT_EQ(named.files[i].path, bundle.files[i].path);
    EXPECT_EQ(named.files[i].executable, bundle.files[i].executable) << named.files[i].path;
    EXPECT_EQ(named.files[i].digest, base::sha256(bundle.files[i].bytes)) << named.files[i].path;
    EXPECT_EQ(named.files[i].stamp.size, bundle.files[i].bytes.size()) << named.files[i].path;
  }
  // Both forms must give the same hash, because the artifact store derives the final path from it
  // whichever form is staged.
  EXPECT_EQ(named.content_hash(), bundle.content_hash());

  auto failure_of_observing = [&] {
    auto again = state::content_health::observe_bundle(at("skill"), "skill", "item-7");
    return again ? "ok" : std::string(again.error().message());
  };
  state::content_health::set_after_file_read_hook([&](const std::string& p) {
    if (p == "a") std::ofstream(at("skill/a"), std::ios::app) << "more";
  });
  EXPECT_EQ(failure_of_observing(),
            "cannot read center content: center content changed during observation: " + at("skill").string());
  // "a" is read before anything in "b", so a hook left in place would append to it again and could
  // hide the error about the link.
  state::content_health::set_after_file_read_hook({});
  link("skill/b/link", at("skill/c"));
  // Equality alone would also hold if both readings returned "ok", so the next check pins the
  // text.
  EXPECT_EQ(failure_of_observing(), failure_of(at("skill")));
  EXPECT_EQ(failure_of_observing(),
            "cannot read center content: center content contains a redirected path: " + at("skill/b/link").string());
  auto missing = state::content_health::observe_bundle(at("nothing"), "n", "o");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

// A large file is hashed once while its stamp stays the one it was read under; new bytes give it
// a new stamp, and it is read again.
TEST_F(ContentHealth, ALargeFileIsReadAgainOnlyOnceItsStampChanged) {
  using state::FileDigestMemo;
  const std::string first(FileDigestMemo::smallest_remembered * 3, 'a');
  // The size is the same as before, so it cannot tell the two contents apart.
  const std::string second(first.size(), 'b');
  file("skill/large", first);
  file("skill/small", "small");
  // Past the window in which a write could still leave the stamp as it is.
  std::this_thread::sleep_for(FileDigestMemo::racy_window * 2);
  // No fault is planned; the file system only serves to count the reads.
  base::FaultyFileSystem files;
  const auto observed = [&] {
    files.reset();
    auto read = state::content_health::observe_bundle(at("skill"), "", "", files);
    EXPECT_TRUE(read && *read) << (read ? "" : read.error().message());
    // "large" sorts before "small", so index 0 is the large file. A lambda that returns a value
    // cannot use ASSERT, so a failed reading yields a default digest instead of being
    // dereferenced.
    const base::Sha256Digest digest = read && *read ? (**read).files.at(0).digest : base::Sha256Digest{};
    return std::pair{files.calls(base::FsCall::Read), digest};
  };
  const auto [reads_first, digest_first] = observed();
  EXPECT_EQ(digest_first, base::sha256(first));
  const auto [reads_again, digest_again] = observed();
  EXPECT_EQ(digest_again, digest_first);
  EXPECT_LT(reads_again, reads_first) << "the large file was read again though its stamp stayed";
  EXPECT_GT(reads_again, 0u) << "the small file is read each time";
  file("skill/large", second);
  const auto [reads_changed, digest_changed] = observed();
  EXPECT_EQ(digest_changed, base::sha256(second));
  // With equal sizes, reading both files again takes as many calls as the first time.
  EXPECT_EQ(reads_changed, reads_first);
}

// What is remembered, and what a remembered digest is given back for: only a large file's stamp
// older than the reading by more than the window, and only that stamp exactly.
TEST_F(ContentHealth, TheDigestMemoAnswersOnlyForTheStampItWasReadUnder) {
  using state::FileDigestMemo;
  using std::chrono::milliseconds;
  // A fixed time instead of the clock keeps the distances to the window exact on every run.
  const auto read_started = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  // Splits a time into whole seconds and remaining nanoseconds. 5,000 ms before gives
  // 1,799,999,995 s and 0 ns; a negative distance lies after the start, so -10 ms gives
  // 1,800,000,000 s and 10,000,000 ns.
  const auto time_before = [&](milliseconds before) {
    const auto at_time = read_started.time_since_epoch() - before;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(at_time);
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(at_time - whole);
    return host_services::FileTime{whole.count(), rest.count()};
  };
  host_services::FileObservation seen;
  seen.device = 7;
  seen.inode = 11;
  // Exactly the smallest size, which must still be remembered; the "small" case below is one byte
  // under it.
  seen.size = FileDigestMemo::smallest_remembered;
  seen.mode = 0100644;
  seen.modified = time_before(milliseconds(5'000));
  seen.changed = time_before(milliseconds(5'000));
  const base::Sha256Digest digest = base::sha256(std::string_view("large"));

  struct Case {
    std::string label;
    std::function<void(host_services::FileObservation&)> change;
  };
  // Each case spoils one field of a stamp that would otherwise be remembered, so both times and
  // the size are shown to count separately.
  const std::vector<Case> remembered_not = {
      {"changed within the window", [&](auto& s) { s.changed = time_before(FileDigestMemo::racy_window / 2); }},
      {"modified within the window", [&](auto& s) { s.modified = time_before(FileDigestMemo::racy_window / 2); }},
      {"changed after the reading began", [&](auto& s) { s.changed = time_before(-milliseconds(10)); }},
      {"small", [&](auto& s) { s.size = FileDigestMemo::smallest_remembered - 1; }},
  };
  for (const Case& entry : remembered_not) {
    // A new memo for each case, so that no earlier entry can answer.
    FileDigestMemo memo;
    host_services::FileObservation racy = seen;
    entry.change(racy);
    memo.remember(racy, digest, read_started);
    EXPECT_FALSE(memo.recall(racy)) << entry.label;
  }

  FileDigestMemo memo;
  memo.remember(seen, digest, read_started);
  EXPECT_EQ(memo.recall(seen), digest);
  // Each stamp differs from the remembered one in a single field. The larger size is still above
  // the minimum, so it is refused for the mismatch and not for being small.
  const std::vector<Case> other_stamps = {
      {"device", [](auto& s) { ++s.device; }},
      {"inode", [](auto& s) { ++s.inode; }},
      {"size", [](auto& s) { ++s.size; }},
      {"modification nanoseconds", [](auto& s) { ++s.modified.nanoseconds; }},
      {"change seconds", [](auto& s) { ++s.changed.seconds; }},
      {"change nanoseconds", [](auto& s) { ++s.changed.nanoseconds; }},
      {"mode", [](auto& s) { s.mode = 0100755; }},
  };
  for (const Case& entry : other_stamps) {
    host_services::FileObservation other = seen;
    entry.change(other);
    EXPECT_FALSE(memo.recall(other)) << entry.label;
  }
}

// Published artifacts are sealed: files without write permission, folders 0555.
TEST_F(ContentHealth, ASealedFolderIsReadInOnePassAsTheCarefulReadingReadsIt) {
  auto sealed_folder = [&](const std::string& root) {
    // The modes 0444, 0555 and 0400 differ but all lack write permission, so sealing does not
    // depend on one exact mode. The folders lose theirs only after everything inside has been
    // created.
    file(root + "/c", "C", 0444);
    file(root + "/b/x", "X", 0555);
    file(root + "/a", "A", 0400);
    folder(root + "/empty");
    for (const char* inner : {"/b", "/empty", ""}) ::chmod(at(root + inner).c_str(), 0555);
    return at(root);
  };
  auto careful = state::content_health::read_bundle(sealed_folder("skill"), "skill", "item-7");
  ASSERT_TRUE(careful && *careful);
  auto sealed = state::content_health::read_sealed_bundle(at("skill"), "skill", "item-7");
  ASSERT_TRUE(sealed);
  // One dereference against two: the sealed reading yields a bundle or nothing, and does not tell
  // a missing folder apart from one it turns down.
  EXPECT_EQ(*sealed, **careful);

  // Whatever publishing does not leave is left to the careful reading.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
  };
  const Case cases[] = {
      {"a writable file", [&](const std::string& root) { ::chmod(at(root + "/c").c_str(), 0644); }},
      {"a writable folder", [&](const std::string& root) { ::chmod(at(root + "/b").c_str(), 0755); }},
      {"a writable root", [&](const std::string& root) { ::chmod(at(root).c_str(), 0755); }},
      {"a link", [&](const std::string& root) { link(root + "/empty/alias", at(root + "/c")); }},
      {"a pipe", [&](const std::string& root) { pipe(root + "/empty/queue"); }},
      {"no folder", [&](const std::string& root) { std::filesystem::remove_all(at(root)); }},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a tree of its own, "case-0", "case-1" and so on, so no change carries over to
    // the next.
    const std::string root = "case-" + std::to_string(index++);
    sealed_folder(root);
    ::chmod(at(root + "/empty").c_str(), 0755);  // opened for the change, sealed again after it
    c.change(root);
    ::chmod(at(root + "/empty").c_str(), 0555);
    // With "empty" sealed again, the case's own change is what the reading turns down.
    EXPECT_FALSE(state::content_health::read_sealed_bundle(at(root), "skill", "item-7"));
  }
}

TEST_F(ContentHealth, ReadRegularFile) {
  auto missing = state::content_health::read_regular_file(at("none"), "modes.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  folder("record");
  // A missing folder is an empty success, but a folder that lacks the file is an error.
  EXPECT_EQ(state::content_health::read_regular_file(at("record"), "modes.json").error().message(),
            "No such file or directory (os error 2)");
  folder("record/modes.json");
  EXPECT_EQ(state::content_health::read_regular_file(at("record"), "modes.json").error().message(),
            "saved metadata is not a regular file");
  std::filesystem::remove(at("record/modes.json"));
  file("record/modes.json", "{}");
  EXPECT_EQ(**state::content_health::read_regular_file(at("record"), "modes.json"), "{}");
  std::filesystem::remove(at("record/modes.json"));
  // The target is never created. The error speaks of the kind of file and not of a missing one, so
  // the link is judged itself and not followed.
  link("record/modes.json", at("elsewhere.json"));
  EXPECT_EQ(state::content_health::read_regular_file(at("record"), "modes.json").error().message(),
            "saved metadata is not a regular file");
}

// Every kind of call the reading makes reaches the disk through the given file system, and a
// call that fails there is told apart from what the folder holds: only the former carries the
// system's errno, which callers need to report a failing disk as such.
TEST_F(ContentHealth, ACallTheSystemFailsIsToldApartFromWhatTheFolderHolds) {
  file("skill/SKILL.md", "x");
  file("skill/b/x", "y");
  base::FaultyFileSystem faulty;
  // Gives both readings one return type, empty on success, so that the loop below can check them
  // alike.
  auto failure_of_reading = [&](bool observing) -> std::optional<state::content_health::ReadFailure> {
    if (observing) {
      auto read = state::content_health::observe_bundle(at("skill"), "skill", "o", faulty);
      return read ? std::nullopt : std::optional(read.error());
    }
    auto read = state::content_health::read_bundle(at("skill"), "skill", "o", faulty);
    return read ? std::nullopt : std::optional(read.error());
  };
  const std::pair<const char*, base::FsCall> calls[] = {{"open", base::FsCall::Open},
                                                        {"statx", base::FsCall::Statx},
                                                        {"list", base::FsCall::List},
                                                        {"read", base::FsCall::Read}};
  for (const auto& [name, kind] : calls) {
    for (const bool observing : {false, true}) {
      const std::string context = std::string(name) + (observing ? " while observing" : " while reading");
      faulty.reset();
      // The index counts calls of this kind only, so 0 fails the first open, statx, list or read.
      faulty.fail_call(0, EIO, kind);
      const auto failure = failure_of_reading(observing);
      // This also fails if the reading never makes such a call through the given file system,
      // since the planned fault would then not be met.
      ASSERT_TRUE(failure) << context;
      EXPECT_EQ(failure->code(), "center_content_unreadable") << context;
      EXPECT_EQ(failure->message(), "cannot read center content: Input/output error (os error 5): " + at("skill").string())
          << context;
      EXPECT_EQ(failure->system_error(), EIO) << context;
      EXPECT_TRUE(failure->failed_in_system()) << context;
    }
  }

  faulty.reset();
  faulty.fail_call(0, EACCES, base::FsCall::Read);
  auto record = state::content_health::read_regular_file(at("skill"), "SKILL.md", faulty);
  ASSERT_FALSE(record);
  // A single record file reports "io_error", where the folder readings report
  // "center_content_unreadable".
  EXPECT_EQ(record.error().code(), "io_error");
  EXPECT_TRUE(record.error().failed_in_system());

  // What the folder holds, and a name that is gone, are no failure of the system.
  link("skill/b/link", at("skill/SKILL.md"));
  auto linked = state::content_health::read_bundle(at("skill"), "skill", "o");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().system_error(), 0);
  EXPECT_FALSE(linked.error().failed_in_system());
  auto missing = state::content_health::read_regular_file(at("skill"), "modes.json");
  ASSERT_FALSE(missing);
  // The errno is kept even though this does not count as a system failure, so a nonzero value is
  // not enough to tell; failed_in_system() decides.
  EXPECT_EQ(missing.error().system_error(), ENOENT);
  EXPECT_FALSE(missing.error().failed_in_system());
}

}  // namespace
}  // namespace orvane::persistence
