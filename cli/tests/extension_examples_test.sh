#!/usr/bin/env bash
# The example extensions as their author ships them (extensions/README.md): each packed with zip from its
# manifest and built component, previewed, granted and installed with the command line, used, and
# uninstalled. The Demo agent takes a library skill's link, offers its own skills and projects and writes
# a description; the Team folder source is added and a skill read from it.
# Usage: extension_examples_test.sh ORVANE_PROGRAM EXAMPLES_SOURCE_FOLDER EXAMPLES_BUILD_FOLDER
set -u
orvane=$1
example_sources=$2
example_builds=$3
source "$(dirname "${BASH_SOURCE[0]}")/shell_checks.sh"
device one
# o STATUS ARGS...: the program on this device's data directory.
o() {
  local status=$1
  shift
  run "$status" --data-dir "$data" "$@"
}

# Demo's program: `demo --help` names --print; `demo --print` answers the prompt on standard input.
printf '#!/bin/sh\ncase "$1" in\n  --print) cat >/dev/null; echo " A description by Demo. " ;;\n  *) echo "usage: demo --print" ;;\nesac\n' \
  >"$work/bin/demo"
chmod +x "$work/bin/demo"

# The packages, packed as the guide says.
for example in demo-agent team-folder; do
  mkdir -p "$work/pack/$example"
  cp "$example_sources/$example/extension.toml" "$example_builds/$example/extension.wasm" "$work/pack/$example/"
  (cd "$work/pack/$example" && zip -q -X "../$example.orvx" extension.toml extension.wasm) || fail "$example is packed"
done

# install PACKAGE ID GRANT...: preview, then commit with the printed token and revision and these grants.
install() {
  local package=$1 id=$2
  shift 2
  o 0 extensions preview-install --path "$package"
  out_is '.data.manifest.id == "'"$id"'" and .data.verifiedPublisher == false and (.data.token | length) == 64'
  local token revision
  token=$(data_of .data.token)
  revision=$(data_of .data.registryRevision)
  o 0 extensions commit-install --path "$package" --token "$token" --revision "$revision" "$@"
  out_is '(.data.pendingIds | index("'"$id"'")) != null and (.data.records[] | select(.id == "'"$id"'") | .enabled)'
}

# --- the agent ---------------------------------------------------------------------------------
demo="$work/pack/demo-agent.orvx"
o 0 extensions preview-install --path "$demo"
out_is '.data.manifest.permissions == ["file_sources", "history_files", "cli_probe", "cli_invoke"]'
# A grant the manifest does not ask for is refused; the four it asks for are taken.
token=$(data_of .data.token)
revision=$(data_of .data.registryRevision)
o 1 extensions commit-install --path "$demo" --token "$token" --revision "$revision" --grant git-sources
out_is '.error.code == "extension_permission_required"'
install "$demo" agent.demo --grant file-sources --grant history-files --grant cli-probe --grant cli-invoke
out_is '.data.records[] | select(.id == "agent.demo") | .permissions == ["file_sources", "history_files", "cli_probe", "cli_invoke"]'
o 0 extensions snapshot
out_is '(.data.activeIds | index("agent.demo")) != null and .data.pendingIds == []'
out_is '.data.records[] | select(.id == "agent.demo") | .diagnostic == null'
o 0 skills snapshot
out_is 'any(.data.agents[]; .id == "demo" and .userSkillsPath == "'"$HOME"'/.demo/skills")'

# A library skill, enabled for Demo: its link in ~/.demo/skills.
skill "$work/library" alpha "Alpha's body."
o 0 discover source add --provider local-directory --input "path=$work/library"
o 0 discover snapshot
alpha_item=$(data_of '.data.sources[].items[] | select(.name == "alpha") | .id')
o 0 discover decide --set "$alpha_item=managed"
o 0 skills snapshot
alpha=$(data_of '.data.skills[] | select(.name == "alpha") | .id')
o 0 skills enable --skill "$alpha" --agent demo
out_is '.data.value.applications[] | select(.agent.id == "demo") | .application.state == "enabled"'
[ -L "$HOME/.demo/skills/alpha" ] && [ -f "$HOME/.demo/skills/alpha/SKILL.md" ] || fail "alpha is linked for Demo"

# Demo's own skill and the projects of its history, as sources.
skill "$HOME/.demo/skills" own "Demo's own skill."
skill "$work/project/.claude/skills" planning "A project's skill."
printf '%s\nnot/absolute\n%s\n' "$work/project" "$work/gone" >"$HOME/.demo/projects"
o 0 discover source refresh --provider agent-filesystem
o 0 discover source discover --provider project-history
o 0 discover snapshot
out_is 'any(.data.sources[]; .provider_id == "agent-filesystem" and .name == "Demo" and [.items[].name] == ["own"])'
out_is 'any(.data.sources[]; .provider_id == "project-history" and [.items[].name] == ["planning"])'

# Without `cli_invoke` Demo cannot write descriptions; granted again, it can.
o 0 extensions snapshot
o 0 extensions grant --id agent.demo --permission file-sources --permission history-files --permission cli-probe \
  --revision "$(data_of .data.revision)"
o 0 discover translation agents
out_is '.data[] | select(.agentId == "demo") | .available == false and .unavailableReason == "extension_permission_required"'
o 0 extensions snapshot
o 0 extensions grant --id agent.demo --permission file-sources --permission history-files --permission cli-probe \
  --permission cli-invoke --revision "$(data_of .data.revision)"
o 0 discover translation agents
out_is '.data[] | select(.agentId == "demo") | .available'

# Demo writes alpha's description.
o 0 discover translation run --item "$alpha_item" --language en --agent demo
out_is '.data.agentId == "demo" and .data.items[0].state == "completed"'
o 0 discover translation description --item "$alpha_item"
out_is '.data.confirmedText == "A description by Demo."'

# --- the source --------------------------------------------------------------------------------
team="$work/pack/team-folder.orvx"
o 0 extensions preview-install --path "$team"
token=$(data_of .data.token)
revision=$(data_of .data.registryRevision)
# A source extension is installed with every permission it asks for, or not at all.
o 1 extensions commit-install --path "$team" --token "$token" --revision "$revision"
out_is '.error.code == "extension_permission_required"'
install "$team" source.team-folder --grant file-sources
o 0 discover providers
out_is '.data[] | select(.id == "team-folder") | .availability.state == "available"'
skill "$HOME/Team/design" brand "The brand."
skill "$HOME/Team/design/web" layout "The layout."
o 0 discover source add --provider team-folder --input "path=$HOME/Team/design"
team_source=$(data_of .data.source_id)
# A folder outside ~/Team is refused by the extension.
mkdir -p "$work/elsewhere"
o 20 discover source add --provider team-folder --input "path=$work/elsewhere"
out_is '.error.code == "invalid_input"'
o 0 discover snapshot
out_is '.data.sources[] | select(.id == "'"$team_source"'") | .name == "design" and [.items[].name] == ["brand", "layout"]'
brand_item=$(data_of '.data.sources[] | select(.id == "'"$team_source"'") | .items[] | select(.name == "brand") | .id')
o 0 discover decide --set "$brand_item=managed"
o 0 skills snapshot
out_is 'any(.data.skills[]; .name == "brand")'
skill "$HOME/Team/design" colours "The colours."
o 0 discover source refresh --source "$team_source"
o 0 discover snapshot
out_is '.data.sources[] | select(.id == "'"$team_source"'") | [.items[].name] == ["brand", "colours", "layout"]'

# --- uninstalling ------------------------------------------------------------------------------
o 0 skills disable --skill "$alpha" --agent demo
[ ! -e "$HOME/.demo/skills/alpha" ] || fail "disabling removes alpha's link"
o 0 extensions snapshot
revision=$(data_of .data.revision)
o 0 extensions remove --id agent.demo --revision "$revision"
revision=$(data_of .data.revision)
o 0 extensions remove --id source.team-folder --revision "$revision"
out_is '[.data.records[] | select(.id == "agent.demo" or .id == "source.team-folder") | .removed] == [true, true]'
o 0 extensions snapshot
out_is '(.data.activeIds | index("agent.demo")) == null and (.data.activeIds | index("source.team-folder")) == null'
o 0 skills snapshot
out_is 'all(.data.agents[]; .id != "demo")'
o 0 discover providers
out_is '.data[] | select(.id == "team-folder") | .availability.state == "unavailable"'
[ -f "$HOME/.demo/skills/own/SKILL.md" ] && [ -f "$HOME/Team/design/brand/SKILL.md" ] || fail "the user's own files stay"

finish
