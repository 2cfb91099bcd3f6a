// How long the discovery state of a large library takes to write as JSON (the desktop receives it
// whole), and how long a large batch of decision changes takes to read strictly.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/sources/discovery_records.hpp"
#include "../support/peer_ratio.hpp"

namespace {

using orvane::sources::DiscoverySourceSnapshot;
using orvane::sources::DiscoveryStateSnapshot;
using orvane::sources::StoredItem;

// Builds records of realistic size, not distinct ones: all sources share one id and all items
// another. That suits writing, but not code that looks records up by id.
DiscoveryStateSnapshot state_with(std::size_t sources, std::size_t items_per_source) {
  DiscoveryStateSnapshot state;
  for (std::size_t s = 0; s < sources; ++s) {
    DiscoverySourceSnapshot source;
    source.id = std::string(64, 'a');
    source.provider_id = "local-directory";
    source.provider_key = "/home/user/skills/" + std::to_string(s);
    source.name = "skills " + std::to_string(s);
    source.locator = source.provider_key;
    source.revision = std::string(40, 'f');
    source.provider_state = nlohmann::json{{"version", 1}};
    source.metadata = nlohmann::json{{"version", 1}};
    for (std::size_t i = 0; i < items_per_source; ++i) {
      StoredItem item;
      item.id = std::string(64, 'b');
      // From here each item repeats its source's fields, so the source's data is written once per
      // item as well as once per source.
      item.source_id = source.id;
      item.source_provider_id = source.provider_id;
      item.source_provider_key = source.provider_key;
      item.source_name = source.name;
      item.source_locator = source.locator;
      item.source_revision = source.revision;
      item.source_provider_state = source.provider_state;
      item.source_metadata = source.metadata;
      item.name = "skill-" + std::to_string(i);
      item.relative_path = "skills/" + item.name;
      item.description = "A skill that does something useful for the agent, described in one sentence.";
      item.content_hash = "v2-" + std::string(64, 'c');
      item.read_token = nlohmann::json{{"version", 1}, {"path", item.relative_path}};
      source.items.push_back(std::move(item));
    }
    state.sources.push_back(std::move(source));
  }
  return state;
}

void WriteDiscoveryState(benchmark::State& run) {
  // The argument is the total number of items, spread over ten sources: 1,000 becomes 10 sources
  // of 100. It should be a multiple of ten, or the "items" counter would overstate what was
  // written.
  const auto state = state_with(10, static_cast<std::size_t>(run.range(0)) / 10);
  std::size_t bytes = 0;
  for (auto _ : run) {
    auto text = orvane::sources::write_json(state);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  run.counters["items"] = static_cast<double>(run.range(0));
  run.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(WriteDiscoveryState)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void ReadDecisionChanges(benchmark::State& run) {
  std::string text = "[";
  for (std::int64_t i = 0; i < run.range(0); ++i) {
    // The comma goes before every entry but the first, as JSON allows none after the last.
    if (i > 0) text += ',';
    // Sixty letters and a four-digit number make a distinct id of 64 characters. With 5,000
    // changes the numbers run from 1000 to 5999; from 9,000 changes on the ids would grow longer.
    text += R"({"item_id":")" + std::string(60, 'd') + std::to_string(1000 + i) + R"(","decision":"managed"})";
  }
  text += "]";
  for (auto _ : run) {
    // Parsing the text and turning it into changes are timed together; building the text is not.
    auto value = orvane::base::strict_json(text);
    auto changes = orvane::sources::decision_changes_from_json(*value);
    benchmark::DoNotOptimize(changes);
  }
  run.counters["changes"] = static_cast<double>(run.range(0));
}
BENCHMARK(ReadDecisionChanges)->Arg(1'000)->Arg(5'000)->Unit(benchmark::kMillisecond);

}  // namespace

// The empty list pairs no benchmark with a peer.
int main(int argc, char** argv) { return orvane::bench::run_with_peers(argc, argv, {}); }
