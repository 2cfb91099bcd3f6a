// Content hashing: a generated 1,000-file bundle, and one 100 MiB file hashed whole or streamed
// through the builder in 64 KiB chunks (the local scanner's read size).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/content_hash_builder.hpp"
#include "../support/peer_ratio.hpp"

namespace {

using orvane::content_contracts::ArtifactFile;
using orvane::content_contracts::ContentBundle;
using orvane::content_contracts::ContentHashBuilder;

// Gives the same bytes for the same size and seed, so every run hashes the same content. The
// unsigned arithmetic wraps by definition, and the top byte is used because the low bits of such a
// generator repeat quickly.
std::vector<std::uint8_t> pseudo_random_bytes(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) {
    seed = seed * 1'664'525u + 1'013'904'223u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

// 1,000 files of 1 to 8 KiB spread over 50 folders, listed in reverse order so sorting has work.
const ContentBundle& thousand_file_bundle() {
  static const ContentBundle bundle = [] {
    ContentBundle content{"item", "bench", {}, {}};
    for (int folder = 0; folder < 50; ++folder) content.directories.push_back("folder-" + std::to_string(folder));
    // i = 999 gives folder-49/file-0999.md with 1024 + 7 * 1024 = 8192 bytes, not executable as
    // 999 % 7 is 5. The number is in the name, so no two paths are equal.
    for (int i = 999; i >= 0; --i) {
      char path[64];
      std::snprintf(path, sizeof path, "folder-%d/file-%04d.md", i % 50, i);
      const std::size_t size = 1024 + static_cast<std::size_t>(i % 8) * 1024;
      content.files.push_back(ArtifactFile{path, pseudo_random_bytes(size, static_cast<std::uint32_t>(i)), i % 7 == 0});
    }
    // The folders were added in ascending order, unlike the files, so they are turned round here.
    std::reverse(content.directories.begin(), content.directories.end());
    return content;
  }();
  return bundle;
}

// 100u << 20 is 104,857,600 bytes. They are generated once, and the whole and streamed benchmarks
// hash the same file.
const ContentBundle& large_file_bundle() {
  static const ContentBundle bundle{"item", "bench", {}, {ArtifactFile{"data.bin", pseudo_random_bytes(100u << 20, 7), false}}};
  return bundle;
}

std::int64_t total_bytes(const ContentBundle& bundle) {
  std::int64_t total = 0;
  for (const ArtifactFile& file : bundle.files) total += static_cast<std::int64_t>(file.bytes.size());
  return total;
}

void BM_ThousandFileBundle(benchmark::State& state) {
  const ContentBundle& bundle = thousand_file_bundle();
  for (auto _ : state) benchmark::DoNotOptimize(bundle.content_hash());
  // Set after the loop, when iterations() has its final value.
  state.SetBytesProcessed(state.iterations() * total_bytes(bundle));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(bundle.files.size()));
}
BENCHMARK(BM_ThousandFileBundle)->Unit(benchmark::kMillisecond);

void BM_LargeFileWhole(benchmark::State& state) {
  const ContentBundle& bundle = large_file_bundle();
  for (auto _ : state) benchmark::DoNotOptimize(bundle.content_hash());
  state.SetBytesProcessed(state.iterations() * total_bytes(bundle));
}
BENCHMARK(BM_LargeFileWhole)->Unit(benchmark::kMillisecond);

// Feeds the builder the path, executable flag and bytes that the whole-file benchmark hashes from
// the bundle.
void BM_LargeFileStreamed(benchmark::State& state) {
  const ArtifactFile& file = large_file_bundle().files.front();
  const std::span<const std::uint8_t> bytes = file.bytes;
  constexpr std::size_t chunk = 64 * 1024;
  for (auto _ : state) {
    // A new builder for each iteration, because finish() is called on a moved builder and uses it
    // up.
    ContentHashBuilder builder;
    builder.begin_file(file.path, file.executable);
    // 104,857,600 / 65,536 makes exactly 1,600 chunks. The std::min keeps the last subspan within
    // the file if the size stops being a multiple of the chunk.
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      builder.update_file(bytes.subspan(at, std::min(chunk, bytes.size() - at)));
    }
    builder.end_file();
    benchmark::DoNotOptimize(std::move(builder).finish());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_LargeFileStreamed)->Unit(benchmark::kMillisecond);

}  // namespace

// The peer list is empty, so these benchmarks are not paired with one another.
int main(int argc, char** argv) { return orvane::bench::run_with_peers(argc, argv, {}); }
