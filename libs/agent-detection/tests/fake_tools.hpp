#pragma once
// Fake agent tools for detection tests: shell scripts in a temporary bin folder that count
// their runs in a file, and a provider that names them.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/agent-contracts/agent_provider_capability.hpp"
#include "orvane/agent-contracts/native_config.hpp"
#include "orvane/agent-detection/search_directories.hpp"
#include "orvane/base/testing/temporary_directory.hpp"

namespace orvane::agent_detection::test_support {

namespace fs = std::filesystem;

class FakeProvider final : public agent_contracts::AgentProviderCapability {
public:
  FakeProvider(std::string id, std::vector<std::string> candidates)
      : id_(std::move(id)), candidates_(std::move(candidates)) {}

  agent_contracts::AgentDescriptor descriptor(const fs::path& home) const override {
    return {id_, id_, "agents." + id_, 0, {}, home / ".skills", true, std::nullopt};
  }
  std::vector<std::string> cli_candidates() const override { return candidates_; }
  agent_contracts::SubagentCapability subagent_capability() const override { return {}; }
  std::expected<agent_contracts::NativeSubagentPlan, agent_contracts::AgentProviderError> plan_subagent(
      const fs::path&, const agent_contracts::NativeSubagentDefinition&) const override {
    return std::unexpected(agent_contracts::AgentProviderError("unsupported", "unsupported"));
  }
  std::expected<agent_contracts::AgentEntryPlan, agent_contracts::AgentProviderError> plan_skill_entry(
      const fs::path&, std::string_view, const fs::path&) const override {
    return std::unexpected(agent_contracts::AgentProviderError("unsupported", "unsupported"));
  }

private:
  std::string id_;
  std::vector<std::string> candidates_;
};

// A temporary home with a bin folder that is the whole PATH.
class ToolBench {
public:
  ToolBench() : home_(root_.path() / "home"), bin_(root_.path() / "bin"), runs_(root_.path() / "runs.log") {
    fs::create_directories(home_);
    fs::create_directories(bin_);
    variables_["PATH"] = bin_.string();
  }

  const fs::path& home() const { return home_; }
  const fs::path& bin() const { return bin_; }
  const fs::path& root() const { return root_.path(); }
  std::map<std::string, std::string>& variables() { return variables_; }

  EnvironmentLookup environment() const {
    // Reads the bench's variables as they are at the time of the lookup.
    const auto* variables = &variables_;
    return [variables](std::string_view name) -> std::optional<std::string> {
      auto it = variables->find(std::string(name));
      if (it == variables->end()) return std::nullopt;
      return it->second;
    };
  }

  // A script that logs each run to the runs file, then runs `body` ($1 is the probe argument).
  fs::path tool(const std::string& name, const std::string& body, fs::perms mode = fs::perms(0755)) {
    const fs::path path = bin_ / name;
    std::ofstream(path) << "#!/bin/sh\necho \"" << name << " $1\" >> '" << runs_.string() << "'\n" << body << "\n";
    fs::permissions(path, mode);
    return path;
  }

  // How many times any tool ran.
  std::size_t runs() const {
    std::ifstream in(runs_);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

private:
  base::TemporaryDirectory root_ = base::testing::temporary_directory();
  fs::path home_;
  fs::path bin_;
  fs::path runs_;
  std::map<std::string, std::string> variables_;
};

}  // namespace orvane::agent_detection::test_support
