#!/usr/bin/env bash
# Refusals that say why, from a shell: agents the library leaves out (an agent folder linked in
# from dotfiles, a tool that is not installed), a folder in an agent's skill root that the
# library cannot take, sources that cannot be right, and an input key given twice.
# Usage: refusals_test.sh ORVANE_PROGRAM
set -u
orvane=$1
source "$(dirname "$0")/shell_checks.sh"
device main

# Codex keeps its folder in a dotfiles checkout, linked into the home.
mkdir -p "$work/dotfiles/codex"
ln -s "$work/dotfiles/codex" "$HOME/.codex"
skill "$work/first" alpha "First alpha."
skill "$work/first" beta "First beta."
printf 'not a folder\n' >"$work/notes.txt"

# --- sources that cannot be right -----------------------------------------------------------
run 2 --data-dir "$data" discover source add --provider local-directory --input "path=$work/first" \
  --input "path=$work/elsewhere"
out_is '.error.code == "invalid_arguments" and .error.message == "source input key is given twice: path"'

run 0 --data-dir "$data" discover source add --provider local-directory --input "path=$work/first"
mkdir -p "$data/content/inner"
while IFS='|' read -r path why; do
  run 20 --data-dir "$data" discover source add --provider local-directory --input "path=$path"
  out_is '.error.code == "invalid_input" and .error.field == "path" and .error.detail == "'"$why$path"'"'
done <<CASES
$work/nowhere|local source does not exist: 
$work/notes.txt|local source is not a folder: 
$data|local source must not be the data directory, a folder inside it or a folder that contains it: 
$data/content/inner|local source must not be the data directory, a folder inside it or a folder that contains it: 
$work|local source must not be the data directory, a folder inside it or a folder that contains it: 
CASES
run 0 --data-dir "$data" discover snapshot
out_is '[.data.sources[] | select(.provider_id == "local-directory")] | length == 1'

# --- agents left out, with their reasons ----------------------------------------------------
run 0 --data-dir "$data" discover snapshot
alpha=$(data_of '.data.sources[].items[] | select(.name == "alpha") | .id')
beta=$(data_of '.data.sources[].items[] | select(.name == "beta") | .id')
run 0 --data-dir "$data" discover decide --set "$alpha=managed" --set "$beta=managed"
run 0 --data-dir "$data" skills snapshot
out_is '[.data.agents[].id] == ["claude-code"]'
out_is '[.data.leftOutAgents[] | select(.agent.id == "codex")][0].code == "unsafe_root"'
out_is '[.data.leftOutAgents[] | select(.agent.id == "opencode")][0].code == "agent_not_installed"'
alpha_skill=$(data_of '.data.skills[] | select(.name == "alpha") | .id')
beta_skill=$(data_of '.data.skills[] | select(.name == "beta") | .id')

run 0 --data-dir "$data" skills enable --skill "$alpha_skill" --all-agents
out_is '.data.affected == ["'"$alpha_skill"':claude-code"]'
out_is '[.data.leftOutAgents[].agent.id] | index("codex") != null'
out_is '[.data.leftOutAgents[] | select(.agent.id == "codex")][0].message | contains("symbolic link")'
[ -L "$HOME/.claude/skills/alpha" ] || fail "the agent it could reach has its link"
[ ! -e "$work/dotfiles/codex/skills" ] || fail "nothing is written through the linked folder"

run 30 --data-dir "$data" skills enable --skill "$alpha_skill" --agent codex
out_is '.error.code == "unsafe_root" and (.error.detail | startswith("codex: "))'
run 30 --data-dir "$data" skills enable --skill "$alpha_skill" --agent opencode
out_is '.error.code == "agent_not_installed" and (.error.detail | startswith("opencode: "))'

# --- a folder of the skill's name in an agent's root -----------------------------------------
skill "$HOME/.claude/skills" beta "The user's own beta."
run 30 --data-dir "$data" skills enable --skill "$beta_skill" --all-agents
out_is '.error.code == "target_occupied" and (.error.detail | startswith("claude-code: "))'
out_is '.error.detail | endswith("'"$HOME/.claude/skills/beta"'")'
ln -s "$work/dotfiles" "$HOME/.claude/skills/beta/shared"
run 30 --data-dir "$data" skills enable --skill "$beta_skill" --agent claude-code
out_is '.error.code == "target_occupied"'
# A folder holding a link is still a conflict: it can be left as it is, but not kept as an
# original, and each refusal names the link.
run 0 --data-dir "$data" skills snapshot
out_is '.data.skills[] | select(.id == "'"$beta_skill"'") | .applications[] | select(.agent.id == "claude-code") |
  .application.contentRelation == "different" and .application.reasonCode == "target_occupied"'
run 0 --data-dir "$data" skills agent-conflict-preview --skill "$beta_skill" --agent claude-code
out_is '.data.relation == "different" and (.data | has("useCenterToken") | not)'
out_is '.data.entryPath == "'"$HOME/.claude/skills/beta"'" and .data.useCenterRefusal.code == "agent_folder_unsupported"'
out_is '.data.useCenterRefusal.message | endswith("'"$HOME/.claude/skills/beta/shared"'")'
for command in compare-agent "resolve-agent-conflict --choice use-center --confirm stale"; do
  # shellcheck disable=SC2086
  run 20 --data-dir "$data" skills $command --skill "$beta_skill" --agent claude-code
  out_is '.error.code == "agent_folder_unsupported" and (.error.detail | endswith("'"$HOME/.claude/skills/beta/shared"'"))'
done
[ -L "$HOME/.claude/skills/beta/shared" ] && [ -f "$HOME/.claude/skills/beta/SKILL.md" ] ||
  fail "the agent's own folder is left as it was"

finish
