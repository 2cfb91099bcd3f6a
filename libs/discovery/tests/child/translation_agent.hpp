#pragma once
// A scripted agent for the description tests, shared by the tests and their second process: a
// real shell tool in a folder that logs every run and keeps the last prompt it was given, an
// invocation capability that passes the prompt as an argument and returns the tool's output
// untouched, and a detection that reports the tool as installed.
//
// What the tool answers depends on the prompt: "wait-for-release" waits until the folder holds
// a file "release" first; "big-answer" prints 65536 spaces and an "x"; "blank-answer" prints
// only white space; anything else prints "translated " and the prompt's last line.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "orvane/agent-contracts/text_decoding.hpp"
#include "orvane/agent-invocation/agent_invocation_service.hpp"

namespace orvane::discovery::testing {

namespace agent = agent_contracts;

class InstalledTool final : public agent::AgentDetectionCapability {
public:
  explicit InstalledTool(std::filesystem::path tool) : tool_(std::move(tool)) {}
  agent::AgentDetectionSnapshot scan() const override {
    agent::AgentDetectionSnapshot snapshot;
    snapshot.entries["script"] = agent::Installed{tool_, std::filesystem::canonical(tool_), "1.0", "/usr/bin:/bin",
                                                  std::filesystem::last_write_time(tool_),
                                                  std::filesystem::file_size(tool_)};
    return snapshot;
  }
  bool revalidate(const agent::AgentDetectionSnapshot&) const override { return true; }

private:
  std::filesystem::path tool_;
};

class ScriptAgent final : public agent::AgentInvocationCapability {
public:
  agent::AgentInvocationDescriptor descriptor() const override {
    return {"script", "Script agent", true, std::nullopt, {agent::AgentInvocationOutputFormat::Text}};
  }
  agent::AgentInvocationCompatibility compatibility() const override { return {{"--probe"}, {"script-tool"}, {}}; }
  std::set<std::string> reserved_arguments() const override { return {"--run"}; }
  std::optional<agent::AgentProcessPlan> safety_probe(const std::filesystem::path&, const std::filesystem::path&,
                                                      const agent::AgentInvocationCapabilities&) const override {
    return std::nullopt;
  }
  bool verify_safety_probe(const std::vector<std::uint8_t>&) const override { return true; }
  std::expected<agent::AgentProcessPlan, agent::AgentInvocationError> plan(
      const std::filesystem::path& executable, const std::filesystem::path& workspace,
      const agent::AgentInvocationCapabilities&, const agent::AgentInvocationRequest& request,
      const std::vector<agent::AgentCliArgument>&) const override {
    return agent::AgentProcessPlan{executable.string(), workspace.string(), {"--run", request.prompt}, {}, {},
                                   std::nullopt, {}};
  }
  std::expected<agent::AgentInvocationResult, agent::AgentInvocationError> parse(
      const agent::AgentInvocationRequest& request, bool success, const std::vector<std::uint8_t>& out,
      const std::vector<std::uint8_t>&) const override {
    if (!success) return std::unexpected(agent::AgentInvocationError::Kind::AgentFailed);
    return agent::AgentInvocationResult{request.request_id, "script", agent::decode_utf8_lossy(out), std::nullopt};
  }
};

// Writes the tool into `folder` and returns its path.
inline std::filesystem::path write_script_tool(const std::filesystem::path& folder) {
  const auto tool = folder / "script-tool";
  const std::string dir = folder.string();
  std::ofstream(tool) << "#!/bin/sh\n"
                      << "dir='" << dir << "'\n"
                      << "case \"$1\" in\n"
                      << "  --probe) echo 'script-tool 1.0' ;;\n"
                      << "  --run) echo run >> \"$dir/runs.log\"; printf '%s' \"$2\" > \"$dir/last-prompt\"\n"
                      << "    case \"$2\" in *wait-for-release*)\n"
                      << "      while [ ! -f \"$dir/release\" ]; do sleep 0.05; done ;; esac\n"
                      << "    case \"$2\" in\n"
                      << "      *big-answer*) head -c 65536 /dev/zero | tr '\\000' ' '; printf x ;;\n"
                      << "      *blank-answer*) printf '  \\n\\t ' ;;\n"
                      << "      *) printf 'translated %s' \"$(printf '%s\\n' \"$2\" | tail -n 1)\" ;;\n"
                      << "    esac ;;\n"
                      << "esac\n";
  std::filesystem::permissions(tool, std::filesystem::perms(0755));
  return tool;
}

// An invocation service over the scripted agent, admitting `limit` runs at once.
inline agent_invocation::AgentInvocationService script_agents(const std::filesystem::path& tool,
                                                              const host_services::HostProcess& process,
                                                              std::size_t limit = 2) {
  auto made = agent_invocation::AgentInvocationService::create({std::make_shared<ScriptAgent>()},
                                                               std::make_shared<InstalledTool>(tool), process, limit);
  return std::move(*made);
}

}  // namespace orvane::discovery::testing
