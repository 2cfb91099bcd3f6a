// A skill holding a file far larger than the program should ever hold in memory, taken into the
// library and changed there by the program's entry run as a process of its own: its peak memory
// stays near that of doing the same with a small skill, and the library's copy holds every byte.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "entry.hpp"
#include "orvane/base/testing/temporary_directory.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t large_file_size = 512ull * 1024 * 1024;
constexpr long allowed_growth_kib = 64 * 1024;
const std::string head_bytes = "first bytes of the large file\n";
const std::string tail_bytes = "last bytes of the large file\n";

struct Outcome {
  int status = -1;
  // The child's peak resident memory.
  long peak_kib = 0;
  nlohmann::json answer;
};

class LargeSkill : public ::testing::Test {
protected:
  fs::path root() const { return temporary_.path(); }
  fs::path skills() const { return root() / "skills"; }

  // Runs the program's entry in a child of this process: its peak memory is then the program's
  // own, without the git processes it starts (which a child's resource usage would include).
  Outcome run(const std::vector<std::string>& command) const {
    std::vector<std::string> arguments{"orvane", "--data-dir", (root() / "data").string(), "--home",
                                       (root() / "home").string()};
    arguments.insert(arguments.end(), command.begin(), command.end());
    const fs::path output = root() / "answer.json";
    const fs::path peak = root() / "peak";
    std::cout.flush();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const int none = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (out < 0 || none < 0 || ::dup2(none, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
          ::dup2(none, STDERR_FILENO) < 0)
        ::_exit(125);
      if (!path_.empty()) ::setenv("PATH", path_.c_str(), 1);
      std::vector<char*> argv;
      for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      const int status = orvane::cli::run(static_cast<int>(arguments.size()), argv.data());
      std::fflush(stdout);
      std::ifstream status_file("/proc/self/status");
      std::ofstream peak_file(peak);
      for (std::string line; std::getline(status_file, line);) {
        if (line.starts_with("VmHWM:")) peak_file << std::stol(line.substr(6));
      }
      peak_file.close();
      ::_exit(status);
    }
    Outcome done;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return done;
    done.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream(peak) >> done.peak_kib;
    std::ifstream in(output);
    done.answer = nlohmann::json::parse(in, nullptr, false);
    return done;
  }

  void skill(const std::string& name, const fs::path& folder) const {
    fs::create_directories(folder / name);
    std::ofstream(folder / name / "SKILL.md") << "---\nname: " << name << "\ndescription: The " << name
                                              << " skill.\n---\n# " << name << "\n";
  }
  void skill(const std::string& name) const { skill(name, skills()); }

  // Holes in the middle, real bytes at both ends: every byte is read, little is stored.
  void large_file(const fs::path& path, const std::string& tail = tail_bytes) const {
    std::ofstream(path, std::ios::binary) << head_bytes;
    fs::resize_file(path, large_file_size - tail.size());
    std::ofstream(path, std::ios::binary | std::ios::app) << tail;
  }

  // A detected agent for the program's runs: a fake tool of that name first on its PATH.
  void detected_agent(const std::string& tool, const std::string& answer) {
    fs::create_directories(root() / "bin");
    std::ofstream(root() / "bin" / tool) << "#!/bin/sh\necho \"" << answer << "\"\n";
    fs::permissions(root() / "bin" / tool, fs::perms::owner_all);
    path_ = (root() / "bin").string() + ":/usr/bin:/bin";
  }

  // A GitHub repository "o/r" without the network: a bare repository here, its checkout, and a
  // `git` first on the program's PATH that maps the GitHub address onto the bare repository.
  fs::path github_checkout() {
    const fs::path bare = root() / "remotes" / "o" / "r.git";
    const fs::path checkout = root() / "checkout";
    fs::create_directories(bare);
    fs::create_directories(root() / "bin");
    // Big files skip git's delta search, and are streamed into packs that a push and a fetch pass on as
    // they are: otherwise the repositories' own packing of the large file took most of the test's time.
    // zlib's fastest level for them: its default level took a third of each commit of the large file.
    const auto big_files = [](const fs::path& repository) {
      return "git -C " + repository.string() + " config core.bigFileThreshold 1m && git -C " + repository.string() +
             " config core.compression 1";
    };
    EXPECT_EQ(std::system(("git init -q --bare -b main " + bare.string() + " && " + big_files(bare) + " && git -C " +
                           bare.string() + " config receive.unpackLimit 1 && git clone -q " + bare.string() + " " +
                           checkout.string() + " 2>/dev/null && " + big_files(checkout))
                              .c_str()),
              0);
    std::ofstream(root() / "bin" / "git") << "#!/bin/sh\nexec /usr/bin/git -c 'url.file://"
                                          << (root() / "remotes").string()
                                          << "/o/.insteadOf=git@github.com:o/' \"$@\"\n";
    fs::permissions(root() / "bin" / "git", fs::perms::owner_all);
    path_ = (root() / "bin").string() + ":/usr/bin:/bin";
    return checkout;
  }

  // Commits everything in the checkout and pushes it to the bare repository.
  void push(const fs::path& checkout, const std::string& message) const {
    const std::string git = "git -C " + checkout.string() + " ";
    EXPECT_EQ(std::system((git + "add -A && " + git + "-c user.name=Tests -c user.email=tests@example.invalid commit -q -m '" +
                           message + "' && " + git + "push -q origin HEAD:main")
                              .c_str()),
              0);
  }

  // Adds the folder as a local source: the item ids of its candidates by name.
  std::map<std::string, std::string> added_source(const fs::path& folder) const {
    std::map<std::string, std::string> ids;
    const Outcome added =
        run({"discover", "source", "add", "--provider", "local-directory", "--input", "path=" + folder.string()});
    const Outcome listed = run({"discover", "snapshot"});
    if (added.status != 0 || listed.status != 0) return ids;
    for (const auto& source : listed.answer["data"]["sources"]) {
      if (source["id"] != added.answer["data"]["source_id"]) continue;
      for (const auto& item : source["items"]) ids[item["name"].get<std::string>()] = item["id"].get<std::string>();
    }
    return ids;
  }

  orvane::base::TemporaryDirectory temporary_ = orvane::base::testing::temporary_directory("orvane-large-skill-");
  std::string path_;
};

std::string read_range(const fs::path& path, std::uintmax_t offset, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  return bytes;
}

TEST_F(LargeSkill, IsTakenInThroughDecideWithoutHoldingItsFiles) {
  skill("small");
  skill("large");
  large_file(skills() / "large" / "data.bin");

  Outcome added = run({"discover", "source", "add", "--provider", "local-directory", "--input",
                   "path=" + skills().string()});
  ASSERT_EQ(added.status, 0) << added.answer.dump();
  Outcome listed = run({"discover", "snapshot"});
  ASSERT_EQ(listed.status, 0) << listed.answer.dump();
  std::map<std::string, std::string> item_ids;
  const nlohmann::json sources = listed.answer["data"]["sources"];
  ASSERT_EQ(sources.size(), 1u) << listed.answer.dump();
  for (const auto& item : sources[0]["items"]) item_ids[item["name"].get<std::string>()] = item["id"].get<std::string>();
  ASSERT_EQ(item_ids.size(), 2u) << listed.answer.dump();

  const Outcome small = run({"discover", "decide", "--set", item_ids["small"] + "=managed"});
  ASSERT_EQ(small.status, 0) << small.answer.dump();
  const Outcome large = run({"discover", "decide", "--set", item_ids["large"] + "=managed"});
  ASSERT_EQ(large.status, 0) << large.answer.dump();
  EXPECT_LT(large.peak_kib - small.peak_kib, allowed_growth_kib)
      << "peak " << large.peak_kib << " KiB with the large file, " << small.peak_kib << " KiB without";

  const Outcome library = run({"skills", "snapshot"});
  ASSERT_EQ(library.status, 0) << library.answer.dump();
  EXPECT_EQ(library.answer["data"]["skills"].size(), 2u) << library.answer.dump();
  fs::path copy;
  for (const auto& artifact : fs::directory_iterator(root() / "data" / "content" / "sha256")) {
    if (fs::exists(artifact.path() / "data.bin")) copy = artifact.path() / "data.bin";
  }
  ASSERT_FALSE(copy.empty()) << "the library holds no copy of the large file";
  ASSERT_EQ(fs::file_size(copy), large_file_size);
  EXPECT_EQ(read_range(copy, 0, head_bytes.size()), head_bytes);
  EXPECT_EQ(read_range(copy, large_file_size - tail_bytes.size(), tail_bytes.size()), tail_bytes);
  EXPECT_EQ(read_range(copy, large_file_size / 2, 4), std::string(4, '\0'));
}

// A GitHub source's members are read from its cached repository into the library as a local
// folder's are, when they are taken in and when they are synced after the repository moved.
TEST_F(LargeSkill, IsTakenInAndSyncedFromAGitHubSourceWithoutHoldingItsFiles) {
  const fs::path checkout = github_checkout();
  const std::vector<std::string> names = {"small", "large"};
  for (const std::string& name : names) skill(name, checkout / "skills");
  large_file(checkout / "skills" / "large" / "data.bin");
  push(checkout, "two skills");

  const Outcome added =
      run({"discover", "source", "add", "--provider", "github", "--input", "url=git@github.com:o/r.git"});
  ASSERT_EQ(added.status, 0) << added.answer.dump();
  const Outcome listed = run({"discover", "snapshot"});
  std::map<std::string, std::string> items;
  for (const auto& source : listed.answer["data"]["sources"]) {
    if (source["id"] != added.answer["data"]["source_id"]) continue;
    for (const auto& item : source["items"]) items[item["name"].get<std::string>()] = item["id"].get<std::string>();
  }
  ASSERT_EQ(items.size(), 2u) << listed.answer.dump();
  std::map<std::string, long> peaks;
  for (const std::string& name : names) {
    const Outcome decided = run({"discover", "decide", "--set", items[name] + "=managed"});
    ASSERT_EQ(decided.status, 0) << decided.answer.dump();
    peaks[name] = decided.peak_kib;
  }
  EXPECT_LT(peaks["large"] - peaks["small"], allowed_growth_kib)
      << "decide: peak " << peaks["large"] << " KiB with the large file, " << peaks["small"] << " KiB without";

  std::map<std::string, std::string> ids;
  const Outcome library = run({"skills", "snapshot"});
  for (const auto& row : library.answer["data"]["skills"]) ids[row["name"].get<std::string>()] = row["id"].get<std::string>();
  ASSERT_EQ(ids.size(), 2u) << library.answer.dump();

  const std::string moved_tail = "the large file's new last bytes\n";
  large_file(checkout / "skills" / "large" / "data.bin", moved_tail);
  std::ofstream(checkout / "skills" / "small" / "data.bin") << head_bytes;
  push(checkout, "both changed");
  for (const std::string& name : names) {
    const Outcome checked = run({"skills", "check", "--skill", ids[name]});
    ASSERT_EQ(checked.status, 0) << checked.answer.dump();
    const Outcome synced = run({"skills", "sync", "--skill", ids[name], "--confirm",
                                checked.answer["data"]["value"]["confirmation"].get<std::string>()});
    ASSERT_EQ(synced.status, 0) << synced.answer.dump();
    peaks[name] = synced.peak_kib;
  }
  EXPECT_LT(peaks["large"] - peaks["small"], allowed_growth_kib)
      << "sync: peak " << peaks["large"] << " KiB with the large file, " << peaks["small"] << " KiB without";

  // The library holds both versions of the large file whole, readable as any file of a skill.
  std::vector<std::string> tails;
  for (const auto& artifact : fs::directory_iterator(root() / "data" / "content" / "sha256")) {
    const fs::path copy = artifact.path() / "data.bin";
    if (!fs::exists(copy) || fs::file_size(copy) != large_file_size) continue;
    EXPECT_EQ(read_range(copy, 0, head_bytes.size()), head_bytes);
    EXPECT_NE(fs::status(copy).permissions() & fs::perms::others_read, fs::perms::none);
    tails.push_back(read_range(copy, large_file_size - moved_tail.size(), moved_tail.size()));
  }
  ASSERT_EQ(tails.size(), 2u);
  EXPECT_TRUE(std::ranges::count(tails, moved_tail) == 1) << "the synced version is in the library";
  EXPECT_FALSE(fs::exists(root() / "data" / "git-cache" / "read") &&
               std::ranges::any_of(fs::recursive_directory_iterator(root() / "data" / "git-cache" / "read"),
                                   [](const fs::directory_entry& entry) { return entry.is_regular_file() &&
                                                                                entry.path().filename() == "data.bin"; }))
      << "no read folder is left";
}

// The library's changes of a skill take its files in as decide does: syncing it from its source,
// saving the edits of its working copy, restoring one of its versions, replacing it by a
// same-named candidate of another source, keeping an agent's own folder of its name as that
// agent's original. Each runs for a skill of small files and then for one holding the large
// file; the records are the same.
TEST_F(LargeSkill, IsChangedInTheLibraryWithoutHoldingItsFiles) {
  detected_agent("claude", "--no-session-persistence --output-format");
  const std::vector<std::string> names = {"small", "large"};
  for (const std::string& name : names) skill(name);
  std::map<std::string, std::string> items = added_source(skills());
  ASSERT_EQ(items.size(), 2u);
  for (const std::string& name : names) {
    const Outcome decided = run({"discover", "decide", "--set", items[name] + "=managed"});
    ASSERT_EQ(decided.status, 0) << decided.answer.dump();
  }
  std::map<std::string, std::string> ids;
  const Outcome library = run({"skills", "snapshot"});
  for (const auto& row : library.answer["data"]["skills"]) ids[row["name"].get<std::string>()] = row["id"].get<std::string>();
  ASSERT_EQ(ids.size(), 2u) << library.answer.dump();
  for (const std::string& name : names) {
    const Outcome enabled = run({"skills", "enable", "--skill", ids[name], "--all-agents"});
    ASSERT_EQ(enabled.status, 0) << enabled.answer.dump();
  }
  const auto agent_copy = [&](const std::string& name) { return root() / "home" / ".claude" / "skills" / name; };
  const auto version_of = [&](const std::string& name, const std::string& reason) {
    const Outcome versions = run({"skills", "versions", "--skill", ids[name]});
    for (const auto& version : versions.answer["data"]["versions"])
      if (version["reason"] == reason) return version["id"].get<std::string>();
    return std::string();
  };

  std::map<std::string, std::string> conflicting;
  struct Change {
    std::string label;
    // Prepares the change of one skill (runs not measured) and gives the measured command.
    std::function<std::vector<std::string>(const std::string& name)> command;
  };
  const std::vector<Change> changes = {
      {"sync from the source",
       [&](const std::string& name) -> std::vector<std::string> {
         if (name == "large") large_file(skills() / name / "data.bin");
         else std::ofstream(skills() / name / "data.bin") << head_bytes;
         const Outcome checked = run({"skills", "check", "--skill", ids[name]});
         return {"skills", "sync", "--skill", ids[name], "--confirm",
                 checked.answer["data"]["value"]["confirmation"].get<std::string>()};
       }},
      {"save of the working copy",
       [&](const std::string& name) -> std::vector<std::string> {
         const fs::path manifest = fs::canonical(agent_copy(name) / "SKILL.md");
         fs::permissions(manifest.parent_path(), fs::perms::owner_write, fs::perm_options::add);
         fs::permissions(manifest, fs::perms::owner_write, fs::perm_options::add);
         std::ofstream(manifest, std::ios::app) << "Edited in the library.\n";
         return {"skills", "save", "--skill", ids[name]};
       }},
      {"restore of the synced version",
       [&](const std::string& name) -> std::vector<std::string> {
         const std::string version = version_of(name, "source_sync");
         return {"skills", "restore", "--skill", ids[name], "--version", version, "--confirm", version};
       }},
      {"a name conflict resolved with the candidate's content",
       [&](const std::string& name) -> std::vector<std::string> {
         const fs::path others = root() / "others";
         if (!fs::exists(others)) {
           for (const std::string& other : names) {
             fs::create_directories(others / other);
             std::ofstream(others / other / "SKILL.md") << "---\nname: " << other << "\ndescription: Another "
                                                        << other << ".\n---\n";
           }
           large_file(others / "large" / "data.bin");
           std::ofstream(others / "small" / "data.bin") << head_bytes;
           conflicting = added_source(others);
         }
         const std::string item = conflicting[name];
         return {"skills", "resolve-conflict", "--item", item, "--resolution", "use-current", "--confirm", item};
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.label);
    std::map<std::string, long> peaks;
    for (const std::string& name : names) {
      const Outcome done = run(change.command(name));
      ASSERT_EQ(done.status, 0) << name << ": " << done.answer.dump();
      peaks[name] = done.peak_kib;
    }
    EXPECT_LT(peaks["large"] - peaks["small"], allowed_growth_kib)
        << "peak " << peaks["large"] << " KiB with the large file, " << peaks["small"] << " KiB without";
  }

  for (const std::string& name : names) {
    const Outcome versions = run({"skills", "versions", "--skill", ids[name]});
    std::vector<std::string> reasons;
    for (const auto& version : versions.answer["data"]["versions"])
      reasons.push_back(version["reason"].get<std::string>());
    EXPECT_EQ(reasons, (std::vector<std::string>{"conflict_resolution", "version_restore", "center_changes",
                                                 "source_sync", "baseline"}))
        << name;
  }
  // An agent's own folder of the skill's name, kept as the agent's original when the library's
  // copy takes its place.
  detected_agent("codex", "--ephemeral --skip-git-repo-check --json");
  std::map<std::string, long> peaks;
  for (const std::string& name : names) {
    const fs::path own = root() / "home" / ".codex" / "skills" / name;
    fs::create_directories(own);
    std::ofstream(own / "SKILL.md") << "---\nname: " << name << "\ndescription: Codex's " << name << ".\n---\n";
    if (name == "large") large_file(own / "agent.bin");
    const Outcome preview = run({"skills", "agent-conflict-preview", "--skill", ids[name], "--agent", "codex"});
    ASSERT_EQ(preview.status, 0) << preview.answer.dump();
    const Outcome resolved = run({"skills", "resolve-agent-conflict", "--skill", ids[name], "--agent", "codex",
                                  "--choice", "use-center", "--confirm",
                                  preview.answer["data"]["useCenterToken"].get<std::string>()});
    ASSERT_EQ(resolved.status, 0) << resolved.answer.dump();
    peaks[name] = resolved.peak_kib;
    EXPECT_TRUE(fs::is_symlink(own)) << name;
    const Outcome detail = run({"skills", "detail", "--skill", ids[name]});
    ASSERT_EQ(detail.answer["data"]["originalContents"].size(), 1u) << detail.answer.dump();
    EXPECT_EQ(detail.answer["data"]["originalContents"][0]["agentId"], "codex");
  }
  EXPECT_LT(peaks["large"] - peaks["small"], allowed_growth_kib)
      << "an agent conflict: peak " << peaks["large"] << " KiB with the large file, " << peaks["small"]
      << " KiB without";

  EXPECT_NE(read_range(agent_copy("large") / "SKILL.md", 0, 64).find("Another large."), std::string::npos);
  // The agent reads the other source's content, the large file whole.
  const fs::path copy = agent_copy("large") / "data.bin";
  ASSERT_EQ(fs::file_size(copy), large_file_size);
  EXPECT_EQ(read_range(copy, 0, head_bytes.size()), head_bytes);
  EXPECT_EQ(read_range(copy, large_file_size - tail_bytes.size(), tail_bytes.size()), tail_bytes);
  EXPECT_EQ(read_range(agent_copy("small") / "data.bin", 0, head_bytes.size()), head_bytes);
}

// The bytes a file holds on disk, holes left out.
std::uintmax_t allocated_bytes(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return UINTMAX_MAX;
  return static_cast<std::uintmax_t>(info.st_blocks) * 512;
}

// A backup of a library holding a 2 GiB sparse file is written, previewed and imported into an
// empty data directory by processes whose peak memory is far below the file, and the file stays
// sparse in the backup and in the library that imported it.
TEST_F(LargeSkill, IsBackedUpAndImportedWithoutHoldingItsFiles) {
  constexpr std::uintmax_t sparse_size = 2ull << 30;
  constexpr long peak_limit_kib = 200 * 1024;
  constexpr std::uintmax_t allocated_limit = 64ull << 20;
  skill("large");
  const fs::path source = skills() / "large" / "data.bin";
  std::ofstream(source, std::ios::binary) << head_bytes;
  fs::resize_file(source, sparse_size - tail_bytes.size());
  std::ofstream(source, std::ios::binary | std::ios::app) << tail_bytes;
  std::map<std::string, std::string> items = added_source(skills());
  ASSERT_EQ(items.size(), 1u);
  const Outcome decided = run({"discover", "decide", "--set", items["large"] + "=managed"});
  ASSERT_EQ(decided.status, 0) << decided.answer.dump();

  const fs::path backup = root() / "backup";
  const Outcome exported = run({"backup", "export", "--destination", backup.string()});
  ASSERT_EQ(exported.status, 0) << exported.answer.dump();
  EXPECT_LT(exported.peak_kib, peak_limit_kib) << "export";
  const fs::path backed_up = backup / "snapshot" / "library" / "skills" / "large" / "content" / "data.bin";
  ASSERT_EQ(fs::file_size(backed_up), sparse_size);
  EXPECT_LT(allocated_bytes(backed_up), allocated_limit) << "the backup's copy is sparse";

  // Another device: a data directory of its own, nothing in it.
  fs::rename(root() / "data", root() / "first-data");
  const Outcome preview = run({"backup", "preview", "--source", backup.string()});
  ASSERT_EQ(preview.status, 0) << preview.answer.dump();
  EXPECT_LT(preview.peak_kib, peak_limit_kib) << "preview";
  const Outcome imported = run({"backup", "import", "--source", backup.string(), "--confirm",
                                preview.answer["data"]["confirmation"].get<std::string>(), "--overwrite"});
  ASSERT_EQ(imported.status, 0) << imported.answer.dump();
  EXPECT_LT(imported.peak_kib, peak_limit_kib) << "import";

  fs::path copy;
  for (const auto& artifact : fs::directory_iterator(root() / "data" / "content" / "sha256"))
    if (fs::exists(artifact.path() / "data.bin")) copy = artifact.path() / "data.bin";
  ASSERT_FALSE(copy.empty()) << "the imported library holds no copy of the file";
  ASSERT_EQ(fs::file_size(copy), sparse_size);
  EXPECT_LT(allocated_bytes(copy), allocated_limit) << "the imported copy is sparse";
  EXPECT_EQ(read_range(copy, 0, head_bytes.size()), head_bytes);
  EXPECT_EQ(read_range(copy, sparse_size - tail_bytes.size(), tail_bytes.size()), tail_bytes);
}

}  // namespace
