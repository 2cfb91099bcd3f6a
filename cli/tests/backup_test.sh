#!/usr/bin/env bash
# Backups from a shell, over real data directories: a library with skills, links, a subagent and
# a local source is exported on one device (HOME and data directory) and imported on a second one.
# Usage: backup_test.sh ORVANE_PROGRAM
set -u
orvane=$1
source "$(dirname "$0")/shell_checks.sh"

# --- the first device: its library -----------------------------------------------------------
device 1
skill "$work/skills" alpha "First alpha."
skill "$work/skills" beta "First beta."
# A file only its owner may read stays so in every copy, on the importing device too.
printf 'token\n' >"$work/skills/alpha/secret.txt"
chmod 600 "$work/skills/alpha/secret.txt"
run 0 --data-dir "$data" discover source add --provider local-directory --input "path=$work/skills"
run 0 --data-dir "$data" discover snapshot
decisions=()
for item in $(data_of '.data.sources[0].items[].id'); do decisions+=(--set "$item=managed"); done
run 0 --data-dir "$data" discover decide "${decisions[@]}"
run 0 --data-dir "$data" skills snapshot
alpha=$(data_of '.data.skills[] | select(.name == "alpha") | .id')
run 0 --data-dir "$data" skills enable --skill "$alpha" --all-agents
printf 'You review code.\n' >"$work/prompt.md"
run 0 --data-dir "$data" subagents create --name reviewer --description "Reviews." --member alpha \
  --prompt-file "$work/prompt.md"
run 0 --data-dir "$data" subagents snapshot
run 0 --data-dir "$data" subagents install --agent claude-code --subagent "$(data_of '.data.subagents[0].subagent.id')"

# --- export and check ------------------------------------------------------------------------
run 0 --data-dir "$data" backup export --destination "$work/backup"
out_is '(.data | keys) == ["bytes", "files", "treeSha256"] and .data.files > 0'
tree=$(data_of .data.treeSha256)
run 1 --data-dir "$data" backup export --destination "$work/backup"
out_is '.error.code == "snapshot_export_destination_exists"'
run 1 --data-dir "$data" backup export --destination "$data/inside"
out_is '.error.code == "snapshot_export_destination_managed"'
run 1 --data-dir "$data" backup export --destination "$HOME/.claude/skills/inside"
out_is '.error.code == "snapshot_export_destination_managed"'
[ ! -e "$data/inside" ] && [ ! -e "$HOME/.claude/skills/inside" ] || fail "a refused export writes nothing"
# The new folder's name follows the rule of --backup-to; a trailing separator names the same folder.
for name in 'bad:name' "ctl$(printf '\001')name" 'dot.'; do
  run 1 --data-dir "$data" backup export --destination "$work/$name"
  out_is '.error.code == "snapshot_backup_folder_invalid"'
  [ ! -e "$work/$name" ] || fail "a refused export writes nothing"
done
run 2 --data-dir "$data" backup export --destination "$work/.."
out_is '.error.code == "invalid_arguments"'
run 0 --data-dir "$data" backup export --destination "$work/trail/"
out_is '.data.treeSha256 == "'"$tree"'"'
[ -f "$work/trail/export.json" ] || fail "the export went to the folder the trailing separator names"

run 0 --data-dir "$data" backup check --source "$work/backup"
out_is '(.data | keys) == ["agents", "skills", "sources", "subagents", "valid"] and .data.valid == true'
out_is '.data.skills == 2 and .data.subagents == 1 and .data.sources >= 1 and .data.agents >= 1'
mkdir -p "$work/not-a-backup"
run 1 --data-dir "$data" backup check --source "$work/not-a-backup"
out_is '.ok == false and (.error.code | startswith("snapshot_backup_"))'
# A backup whose file changed after it was written is refused with the check that found it.
cp -r "$work/trail" "$work/changed"
printf 'changed\n' >>"$work/changed/snapshot/library/skills/alpha/content/SKILL.md"
run 1 --data-dir "$data" backup check --source "$work/changed"
out_is '.error.code == "snapshot_backup_invalid" and .error.detail_code == "export_checksum_mismatch"'
out_is '.error.detail == "snapshot/library/skills/alpha/content/SKILL.md: its size or SHA-256 differs from export.json"'
# The same name when the bytes change and the size does not, found as the preview digests the tree.
rm -rf "$work/changed"
cp -r "$work/trail" "$work/changed"
sed -i '1s/^./X/' "$work/changed/snapshot/library/skills/alpha/content/SKILL.md"
run 1 --data-dir "$data" backup preview --source "$work/changed"
out_is '.error.detail_code == "export_checksum_mismatch"'
out_is '.error.detail == "snapshot/library/skills/alpha/content/SKILL.md: its size or SHA-256 differs from export.json"'
rm -rf "$work/changed"

# --- the second device: preview, refusals, import ---------------------------------------------
device 2
run 0 --data-dir "$data" backup preview --source "$work/backup"
out_is '(.data.changes | length) > 0 and (.data.confirmation | length) == 64 and .data.sourceProblems == []'
out_is '(.data.sources | length) >= 1 and all(.data.sources[]; has("sourceKey") and has("locator"))'
token=$(data_of .data.confirmation)
local_before=$(data_of .data.localDigest)
target=$(data_of .data.targetDigest)

# Refused imports change nothing: the library still previews the same and no folder is written.
run 40 --data-dir "$data" backup import --source "$work/backup" --overwrite
out_is '.error.message == "backup import requires --confirm from backup preview and an explicit protection choice"'
run 2 --data-dir "$data" backup import --source "$work/backup" --confirm "$token"
run 2 --data-dir "$data" backup import --source "$work/backup" --confirm "$token" --overwrite --backup-to "$work/b"
while IFS='|' read -r status code args; do
  eval "set -- $args"
  run "$status" --data-dir "$data" backup import --source "$work/backup" "$@"
  out_is '.error.code == "'"$code"'"'
done <<CASES
40|confirmation_required|--confirm wrong --overwrite
40|confirmation_required|--confirm '' --backup-to "$work/kept"
2|invalid_arguments|--confirm "$token" --backup-to "$work/kept/.."
2|invalid_arguments|--confirm "$token" --backup-to /
2|invalid_arguments|--confirm "$token" --overwrite --map-source nokey
2|invalid_arguments|--confirm "$token" --overwrite --map-source a=1 --map-source a=2
1|snapshot_backup_folder_invalid|--confirm "$token" --backup-to "$work/bad:name"
1|snapshot_backup_folder_invalid|--confirm "$token" --backup-to "$work/ctl$(printf '\001')name"
1|snapshot_source_mapping_invalid|--confirm "$token" --overwrite --map-source nosuch=/tmp
1|snapshot_export_destination_managed|--confirm "$token" --backup-to "$data/kept"
1|snapshot_export_destination_exists|--confirm "$token" --backup-to "$work/backup"
CASES
[ ! -e "$work/kept" ] && [ ! -e "$data/kept" ] || fail "a refused import writes no backup"
run 0 --data-dir "$data" backup preview --source "$work/backup"
out_is '.data.localDigest == "'"$local_before"'" and .data.confirmation == "'"$token"'"'

run 0 --data-dir "$data" backup import --source "$work/backup" --confirm "$token" --backup-to "$work/before-import/"
out_is '.data.targetDigest == "'"$target"'" and .data.protection.type == "localBackup"'
out_is '.data.protection.destination == "'"$work/before-import"'" and .data.sourceProblems == []'
for agent_root in .claude/skills .codex/skills; do
  [ -L "$HOME/$agent_root/alpha" ] && [ ! -e "$HOME/$agent_root/beta" ] || fail "the links in $agent_root"
done
run 0 --data-dir "$data" skills snapshot
stored="$data/content/sha256/$(data_of '.data.skills[] | select(.name == "alpha") | .artifactHash')"
[ "$(stat -c %a "$HOME/.claude/skills/alpha/secret.txt")" = 600 ] || fail "the owner-only file's working copy is 0600"
[ "$(stat -c %a "$stored/secret.txt")" = 400 ] && [ "$(stat -c %a "$stored/SKILL.md")" = 444 ] ||
  fail "the store keeps the owner-only file 0400 beside the others' 0444"
run 0 --data-dir "$data" subagents snapshot
out_is '[.data.subagents[].subagent.name] == ["reviewer"]'
run 0 --data-dir "$data" backup check --source "$work/before-import"
out_is '.data.skills == 0 and .data.subagents == 0'

# The same library now: nothing to change, and its export is the same tree.
run 0 --data-dir "$data" backup preview --source "$work/backup"
out_is '.data.localDigest == "'"$target"'" and .data.targetDigest == "'"$target"'" and .data.changes == []'
token=$(data_of .data.confirmation)
run 0 --data-dir "$data" backup export --destination "$work/again"
out_is '.data.treeSha256 == "'"$tree"'"'
run 0 --data-dir "$data" backup import --source "$work/backup" --confirm "$token" --overwrite
out_is '.data.protection == {"type": "directOverwrite"}'

# --- the first device again: an import that brings back content an older version holds ----------
device 1
skill "$work/skills" alpha "Second alpha."
run 0 --data-dir "$data" skills check --skill "$alpha"
run 0 --data-dir "$data" skills sync --skill "$alpha" --confirm "$(data_of .data.value.confirmation)"
run 0 --data-dir "$data" skills versions --skill "$alpha"
out_is '[.data.versions[] | [.reason, .current]] == [["source_sync", true], ["baseline", false]]'
run 0 --data-dir "$data" backup preview --source "$work/backup"
token=$(data_of .data.confirmation)
run 0 --data-dir "$data" backup import --source "$work/backup" --confirm "$token" --overwrite
run 0 --data-dir "$data" skills versions --skill "$alpha"
out_is '[.data.versions[] | [.reason, .current]] == [["source_sync", false], ["baseline", true]]'

finish
