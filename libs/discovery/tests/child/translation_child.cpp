// The second process of the description translation tests: starts a translation of one item
// with the scripted agent, writes the ready file once the item runs, and waits to be killed.
//   translation_child <data-root> <tool-folder> <operation> <item> <ready-file>
#include <unistd.h>

#include <fstream>

#include "child/translation_agent.hpp"
#include "orvane/discovery/description_translation.hpp"
#include "orvane/persistence/state/description_translation_storage.hpp"
#include "orvane/persistence/state/discovery_repository.hpp"

using namespace orvane;

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  auto storage = persistence::state::ManagedStorage::open_with_process(argv[1], nullptr);
  if (!storage) return 3;
  auto discovery = std::make_shared<persistence::state::discovery_repository::DiscoveryStore>(*storage);
  auto store = std::make_shared<persistence::state::translation_store::DescriptionTranslationStorage>(*storage);
  host_services::HostProcess process;
  auto agents = discovery::testing::script_agents(std::filesystem::path(argv[2]) / "script-tool", process);
  // A short lease, so that the test's other process sees it lapse soon after the kill.
  discovery::translation::DescriptionTranslationFeature feature(
      {discovery, discovery, store, std::make_shared<discovery::translation::NoopDescriptionTranslationEventSink>(),
       nullptr},
      agents, nullptr, {1'500, std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
  const std::string operation = argv[3];
  const std::string item = argv[4];
  if (!feature.start(operation, {item}, "en", "script", {})) return 4;
  while (true) {
    auto stored = store->operation(operation);
    if (stored && *stored && (*stored)->items[0].state == discovery::contracts::DescriptionTranslationItemState::Running)
      break;
    ::usleep(20'000);
  }
  std::ofstream(argv[5]) << "running";
  while (true) ::pause();
}
