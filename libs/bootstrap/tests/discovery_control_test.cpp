// The discovery feature under the real cross-process control, with a real second process:
// an add refused while another process holds the provider, and an add whose process was
// killed, seen by the next query.

#include <gtest/gtest.h>

#include "control_fixture.hpp"
#include "discovery_assembly.hpp"
#include "orvane/source-providers/local_directory_provider.hpp"

namespace orvane::bootstrap::testing {
namespace {

class DiscoveryControlTest : public ControlTest {
protected:
  // Creates the provider's home directory before the provider is built on it. The feature is
  // assembled over the same data directory that the child processes are given, which is what makes
  // the two sides meet over one provider.
  AssembledDiscovery assembled() {
    std::filesystem::create_directories(home.path() / "home");
    auto made = assemble_discovery(
        data, {std::make_shared<source_providers::LocalDirectoryProvider>(home.path() / "home")});
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    return std::move(*made);
  }

  static source_contracts::SourceProviderId local() { return source_contracts::SourceProviderId::unchecked("local-directory"); }
};

TEST_F(DiscoveryControlTest, AnAddWhileAnotherProcessHoldsTheProviderWritesNoRecordAndNamesTheHolder) {
  auto discovery = assembled();
  const auto ready = home.path() / "ready";
  // The child takes the provider named in its third argument and writes its operation id to the
  // ready file; the refusal below must repeat that id.
  ChildProcess holder({"hold", data.string(), "local-directory", ready.string()});
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(wait_for_file(ready));
  // The file can exist before its text is written, so checking for the file alone would risk
  // reading an empty id.
  ASSERT_TRUE(eventually([&] { return !read_file(ready).empty(); }));
  const std::string holder_id = read_file(ready);

  std::filesystem::create_directories(home.path() / "home/folder/alpha");
  write_file(home.path() / "home/folder/alpha/SKILL.md", "---\nname: alpha\ndescription: a\n---\n");
  auto refused = discovery.feature->add_sources_with_id(local(), {{{"path", (home.path() / "home/folder").string()}}},
                                                        token, 1, std::string("mine"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "source_busy");
  EXPECT_EQ(refused.error().operation_id, holder_id);
  // The refusal comes without anything being stored: the id asked for, "mine", leaves no operation
  // behind.
  EXPECT_TRUE(discovery.operations->source_operations()->empty());
}

TEST_F(DiscoveryControlTest, AnAddWhoseProcessWasKilledReadsFailedAsInterrupted) {
  const auto ready = home.path() / "started";
  {
    ChildProcess adder({"add", data.string(), ready.string()}, ORVANE_BOOTSTRAP_DISCOVERY_CHILD);
    ASSERT_TRUE(adder.started());
    ASSERT_TRUE(wait_for_file(ready));
    // The ready file shows that the add has begun, so the kill lands in the middle of it. Waiting
    // for the exit makes sure that the process is gone before the query looks at what it left.
    adder.kill();
    adder.wait();
  }
  auto discovery = assembled();
  auto snapshot = discovery.feature->query();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
  ASSERT_EQ(snapshot->operations.size(), 1u);
  const auto& operation = snapshot->operations[0];
  EXPECT_EQ(operation.id, "killed-op");
  EXPECT_EQ(operation.state, sources::SourceOperationState::Failed);
  ASSERT_EQ(operation.diagnostics.size(), 1u);
  EXPECT_EQ(operation.diagnostics[0].code(), "refresh_interrupted");
  // The query answers Failed while the store still says Running: the interruption is worked out on
  // reading, and the record is not rewritten.
  EXPECT_EQ(discovery.operations->source_operation("killed-op")->value().state, sources::SourceOperationState::Running);

  // A later add on the same provider takes the control's place of the dead one; the dead
  // record still reads as interrupted.
  std::filesystem::create_directories(home.path() / "home/folder/alpha");
  write_file(home.path() / "home/folder/alpha/SKILL.md", "---\nname: alpha\ndescription: a\n---\n");
  auto added = discovery.feature->add_sources_with_id(local(), {{{"path", (home.path() / "home/folder").string()}}},
                                                      token, 1, std::string("later"));
  ASSERT_TRUE(added.has_value()) << added.error().message();
  // Looking up one operation by id gives the same reading as the whole query, even after the
  // provider has been used again.
  auto again = discovery.feature->operation("killed-op");
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ((*again)->state, sources::SourceOperationState::Failed);
  EXPECT_EQ(discovery.feature->operation("later")->value().state, sources::SourceOperationState::Completed);
}

}  // namespace
}  // namespace orvane::bootstrap::testing
