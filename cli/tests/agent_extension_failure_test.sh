#!/usr/bin/env bash
# A user agent extension that fails, installed next to the four built-in agents: the skills
# commands keep answering for every other agent and name the failing extension and its call.
# Usage: agent_extension_failure_test.sh ORVANE_PROGRAM DEMO_AGENT_WASM
set -u
orvane=$1
demo_wasm=$2
source "$(dirname "$0")/shell_checks.sh"
device main

# All four built-in agents and the demo agent are detected.
printf '#!/bin/sh\necho "--format"\n' >"$work/bin/opencode"
printf '#!/bin/sh\necho "--message-file --cwd --json"\n' >"$work/bin/openclaw"
printf '#!/bin/sh\necho "demo"\n' >"$work/bin/demo-cli"
chmod +x "$work/bin/opencode" "$work/bin/openclaw" "$work/bin/demo-cli"

skill "$work/skills" alpha "Alpha body."
run 0 --data-dir "$data" discover source add --provider local-directory --input "path=$work/skills"
run 0 --data-dir "$data" discover snapshot
item=$(data_of '.data.sources[] | .items[] | select(.name == "alpha") | .id')
run 0 --data-dir "$data" discover decide --set "$item=managed"

# The demo guest answers `skill-target` with something that is not an entry plan.
mkdir -p "$work/package"
cat >"$work/package/extension.toml" <<'TOML'
id = "agent.demo"
name = "Demo"
version = "1.0.0"
publisher = "Tests"
api_major = 1
platforms = ["linux"]
capabilities = ["agent.v1"]
permissions = ["file_sources", "cli_probe"]
agent_id = "demo"
cli_program = "demo-cli"
skill_root = ".demo/skills"
file_source_roots = [".demo"]
TOML
cp "$demo_wasm" "$work/package/extension.wasm"
package="$work/package/demo.orvx"
(cd "$work/package" && zip -q -0 -X "$package" extension.toml extension.wasm) || fail "the package is packed"
run 0 --data-dir "$data" extensions preview-install --path "$package"
token=$(data_of .data.token)
registry=$(data_of .data.registryRevision)
run 0 --data-dir "$data" extensions commit-install --path "$package" --token "$token" --revision "$registry" \
  --grant cli-probe --grant file-sources

# The library query: every built-in agent answers, the demo cell names its extension and call.
run 0 --data-dir "$data" skills snapshot
out_is '[.data.agents[].id] | sort == ["claude-code", "codex", "demo", "openclaw", "opencode"]'
skill_id=$(data_of '.data.skills[] | select(.name == "alpha") | .id')
demo_cell='.data.skills[0].applications[] | select(.agent.id == "demo") | .application'
out_is "$demo_cell"' | .state == "unavailable" and .reasonCode == "extension_invalid_plan"'
out_is "$demo_cell"' | .extensionFailure.extensionId == "agent.demo" and .extensionFailure.operation == "skill-target"'
out_is "$demo_cell"' | .extensionFailure.code == "extension_invalid_plan" and .entryPath == null'
out_is '[.data.skills[0].applications[] | select(.agent.id != "demo") | .application.state] | unique == ["disabled"]'

run 0 --data-dir "$data" skills detail --skill "$skill_id"
out_is '[.data.applications[] | select(.agent.id != "demo") | .application.state] | unique == ["disabled"]'
out_is '.data.applications[] | select(.agent.id == "demo") | .application.extensionFailure.extensionId == "agent.demo"'

# One agent: changed as asked, and the refreshed row still shows the failing one.
run 0 --data-dir "$data" skills enable --skill "$skill_id" --agent claude-code
[ -L "$HOME/.claude/skills/alpha" ] || fail "enabling for claude-code links the skill"
out_is '.data.value.applications[] | select(.agent.id == "demo") | .application.state == "unavailable"'
run 0 --data-dir "$data" skills disable --skill "$skill_id" --agent claude-code
[ ! -e "$HOME/.claude/skills/alpha" ] || fail "disabling for claude-code removes the link"

# Every agent: the failing one is left out with its failure named, and the others are linked.
run 0 --data-dir "$data" skills enable --skill "$skill_id" --all-agents
out_is '[.data.leftOutAgents[] | select(.agent.id == "demo") | .code] == ["extension_invalid_plan"]'
out_is '.data.leftOutAgents[] | select(.agent.id == "demo") | .message | contains("agent.demo") and contains("skill-target")'
for agent in .claude .codex .config/opencode .openclaw; do
  [ -L "$HOME/$agent/skills/alpha" ] || fail "every other agent has the skill linked ($agent)"
done
[ ! -e "$HOME/.demo/skills/alpha" ] || fail "nothing is linked for the failing agent"

# Named alone, the failing agent refuses the request and is named.
run 30 --data-dir "$data" skills enable --skill "$skill_id" --agent demo
out_is '.error.code == "extension_invalid_plan" and .error.blocked_agent_ids == ["demo"]'

# Disabling the extension freezes its agent: the snapshot names it with why.
run 0 --data-dir "$data" extensions snapshot
run 0 --data-dir "$data" extensions set-enabled --id agent.demo --revision "$(data_of .data.revision)"
run 0 --data-dir "$data" skills snapshot
out_is '.data.leftOutAgents[] | select(.agent.id == "demo") | .code == "agent_extension_inactive" and (.message | contains("is disabled"))'
run 0 --data-dir "$data" skills enable --skill "$skill_id" --all-agents

finish
