#!/usr/bin/env bash
# An edit made through an agent's link and not saved, from a shell: every command keeps it or
# refuses naming the skill. Backups and imports refuse, the removal preview lists it, disabling
# the last agent and a recovery keep it, a restore records it as a version first; once saved, the
# backup holds it. A fresh HOME with fake agents, a local folder of two skills, real links and git.
# Usage: unsaved_edits_test.sh ORVANE_PROGRAM
set -u
orvane=$1
source "$(dirname "$0")/shell_checks.sh"

device 1
skill "$work/skills" alpha "Alpha line."
skill "$work/skills" beta "Beta line."
run 0 --data-dir "$data" discover source add --provider local-directory --input "path=$work/skills"
run 0 --data-dir "$data" discover snapshot
decisions=()
for item in $(data_of '.data.sources[0].items[].id'); do decisions+=(--set "$item=managed"); done
run 0 --data-dir "$data" discover decide "${decisions[@]}"
run 0 --data-dir "$data" skills snapshot
alpha=$(data_of '.data.skills[] | select(.name == "alpha") | .id')
beta=$(data_of '.data.skills[] | select(.name == "beta") | .id')
for id in "$alpha" "$beta"; do run 0 --data-dir "$data" skills enable --skill "$id" --all-agents; done
run 0 --data-dir "$data" backup export --destination "$work/saved"
run 0 --data-dir "$data" backup preview --source "$work/saved"
token=$(data_of .data.confirmation)

# health_is ID HEALTH: the skill's content health.
health_is() {
  run 0 --data-dir "$data" skills detail --skill "$1"
  out_is '.data.contentHealth == "'"$2"'"'
}
# edit_is WHAT: alpha's SKILL.md, through Claude's link, still holds the unsaved line.
edit_is() { grep -qF "An unsaved line." "$HOME/.claude/skills/alpha/SKILL.md" || fail "the unsaved edit survives $1"; }

echo "An unsaved line." >>"$HOME/.claude/skills/alpha/SKILL.md"
grep -qF "An unsaved line." "$HOME/.codex/skills/alpha/SKILL.md" || fail "both agents show the one working copy"
health_is "$alpha" modified
health_is "$beta" ready

# --- backups and imports refuse, naming the skill; nothing is written -------------------------------
refused() {  # refused WHAT: the last run refused with the skill named
  out_is '.error.code == "snapshot_content_not_saved" and .error.detail == "alpha"'
  edit_is "$1"
}
run 1 --data-dir "$data" backup export --destination "$work/unsaved"
refused "an export"
[ ! -e "$work/unsaved" ] || fail "a refused export writes nothing"
run 1 --data-dir "$data" backup preview --source "$work/saved"
refused "an import preview"
run 1 --data-dir "$data" backup import --source "$work/saved" --confirm "$token" --backup-to "$work/before"
refused "an import with a backup"
[ ! -e "$work/before" ] || fail "a refused import writes no backup"
run 1 --data-dir "$data" backup import --source "$work/saved" --confirm "$token" --overwrite
refused "an import that overwrites"
health_is "$alpha" modified

# --- the removal preview lists the edit ------------------------------------------------------------
run 0 --data-dir "$data" skills remove-preview --skill "$alpha"
out_is '.data.impact.unsavedEdits.changes == [{"change": "modified", "path": "SKILL.md"}]'
out_is '.data.impact.unsavedEdits.workingCopy | startswith("'"$data"'/content/working/'"$alpha"'/")'
run 0 --data-dir "$data" skills remove-preview --skill "$beta"
out_is '.data.impact.unsavedEdits == null'

# --- disabling every agent, and a recovery, keep the working copy; enabling links it again -----------
run 0 --data-dir "$data" skills disable --skill "$alpha" --all-agents
[ ! -e "$HOME/.claude/skills/alpha" ] && [ ! -e "$HOME/.codex/skills/alpha" ] || fail "disabled means unlinked"
health_is "$alpha" modified
run 0 --data-dir "$data" skills recover
out_is '.data.recovered == true and .data.keptEdits == []'
health_is "$alpha" modified
run 0 --data-dir "$data" skills enable --skill "$alpha" --agent claude-code
edit_is "disabling every agent and enabling one again"

# --- a restore records the edit as a version first, and says so ---------------------------------------
run 0 --data-dir "$data" skills versions --skill "$alpha"
baseline=$(data_of '.data.versions[] | select(.reason == "baseline") | .id')
run 0 --data-dir "$data" skills restore --skill "$alpha" --version "$baseline" --confirm "$baseline"
out_is '(.data | keys) == ["affected", "operationId", "savedEdits", "value"]'
out_is '(.data.savedEdits.artifactHash | startswith("v2-")) and .data.affected == ["claude-code"]'
edited=$(data_of .data.savedEdits.artifactHash)
grep -qF "An unsaved line." "$HOME/.claude/skills/alpha/SKILL.md" && fail "the restore gave the version's bytes back"
health_is "$alpha" ready
run 0 --data-dir "$data" skills versions --skill "$alpha"
out_is 'any(.data.versions[]; .reason == "center_changes" and .artifactHash == "'"$edited"'")'
# Without edits the answer says there were none.
run 0 --data-dir "$data" skills restore --skill "$alpha" --version "$baseline" --confirm "$baseline"
out_is '.data.savedEdits == null'

# --- once saved, the backup holds what the agents show ---------------------------------------------------
echo "A saved line." >>"$HOME/.claude/skills/alpha/SKILL.md"
run 0 --data-dir "$data" skills save --skill "$alpha"
run 0 --data-dir "$data" backup export --destination "$work/after-save"
grep -rqF "A saved line." "$work/after-save" || fail "the export holds the saved edit"

# --- the removal deletes only the edits its preview listed ------------------------------------------------
echo "A beta edit." >>"$HOME/.claude/skills/beta/SKILL.md"
run 0 --data-dir "$data" skills remove-preview --skill "$beta"
removal=$(data_of .data.confirmation)
echo "A later beta edit." >>"$HOME/.claude/skills/beta/SKILL.md"
run 30 --data-dir "$data" skills remove --skill "$beta" --confirm "$removal"
out_is '.error.code == "preview_stale"'
grep -qF "A later beta edit." "$HOME/.claude/skills/beta/SKILL.md" || fail "a stale removal keeps the edits"
run 0 --data-dir "$data" skills remove-preview --skill "$beta"
run 0 --data-dir "$data" skills remove --skill "$beta" --confirm "$(data_of .data.confirmation)"
[ ! -e "$data/content/working/$beta" ] || fail "the confirmed removal deletes the skill's working copy"

finish
