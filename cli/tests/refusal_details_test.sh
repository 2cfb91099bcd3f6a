#!/usr/bin/env bash
# Refusals that name what to fix, from a shell: a skill with a link inside shows a read issue in
# the listing and refuses its batch in the preview and the commit, naming the item and the link; a source holding a folder whose name is
# not UTF-8 names it; misleading answers of old, each with its code and what its detail names;
# Ctrl-C during a change that cannot stop halfway says so at once and the change completes; an
# import scans the sources whose folders are on this device and names each one it could not.
# Usage: refusal_details_test.sh ORVANE_PROGRAM
set -u
orvane=$1
source "$(dirname "$0")/shell_checks.sh"
device main
o() { run "$1" --data-dir "$data" "${@:2}"; }
# detail_has FRAGMENT: the error's detail holds the text.
detail_has() {
  jq -e --arg fragment "$1" '.error.detail | type == "string" and contains($fragment)' "$work/out" >/dev/null 2>&1 ||
    fail "the detail does not name $1"
}

# --- a link inside one skill of a batch ------------------------------------------------------
skill "$work/src" alpha "Alpha."
skill "$work/src" beta "Beta."
ln -s /etc/hostname "$work/src/beta/notes"
o 0 discover source add --provider local-directory --input "path=$work/src"
o 0 discover snapshot
alpha=$(data_of '.data.sources[].items[] | select(.name == "alpha") | .id')
beta=$(data_of '.data.sources[].items[] | select(.name == "beta") | .id')
# The listing shows the link on its candidate before anything is decided, and only on it.
out_is '[.data.sources[].items[] | {name, issue: .contentReadIssue}] ==
  [{"name": "alpha", "issue": null}, {"name": "beta", "issue": {"code": "unsafe_content", "retryable": false}}]'
out_is '[.data.sources[].items[] | .name_conflict] == [false, false]'
for preview in --preview ""; do
  # shellcheck disable=SC2086
  o 30 discover decide --set "$alpha=managed" --set "$beta=managed" $preview
  out_is '.error.code == "unsafe_content"'
  detail_has "item $beta: "
  detail_has "(a symbolic link): $work/src/beta/notes"
done
o 0 skills snapshot
out_is '.data.skills == []'
rm "$work/src/beta/notes"
o 0 discover snapshot
out_is '[.data.sources[].items[] | .contentReadIssue] == [null, null]'
# A named pipe and a manifest further down are read issues too; alpha's entries are all it can take.
mkfifo "$work/src/beta/pipe"
mkdir -p "$work/src/alpha/deep/inner" && cp "$work/src/alpha/SKILL.md" "$work/src/alpha/deep/inner/SKILL.md"
o 0 discover snapshot
out_is '[.data.sources[].items[] | .contentReadIssue.code] == ["unsafe_content", "unsafe_content"]'
rm "$work/src/beta/pipe"
rm -r "$work/src/alpha/deep"

# --- a folder whose name is not UTF-8 in a source ----------------------------------------------
skill "$work/odd/$(printf 'bad\xff')" gamma "Gamma."
o 20 discover source add --provider local-directory --input "path=$work/odd"
out_is '.error.code == "unsafe_content"'
detail_has "$work/odd/bad\\xff"

# --- a name no agent's folder can hold is refused on the way in, not at the first enable ---------
skill "$work/colon" "a:b" "A colon."
o 0 discover source add --provider local-directory --input "path=$work/colon"
colon_source=$(data_of .data.source_id)
o 0 discover snapshot
colon=$(data_of '.data.sources[] | select(.id == "'"$colon_source"'") | .items[0].id')
for preview in --preview ""; do
  # shellcheck disable=SC2086
  o 30 discover decide --set "$colon=managed" $preview
  out_is '.error.code == "unsafe_skill_name"'
  detail_has "item $colon: Skill name cannot be used as an Agent entry: a:b"
done
o 0 discover source remove --source "$colon_source" --yes

# --- the library the cases below work on ---------------------------------------------------------
skill "$work/src" gamma "Gamma."
o 0 discover source refresh --provider local-directory
o 0 discover snapshot
sets=()
for item in $(data_of '.data.sources[].items[].id'); do sets+=(--set "$item=managed"); done
o 0 discover decide "${sets[@]}"
o 0 skills snapshot
skill_id() { jq -r '.data.skills[] | select(.name == "'"$1"'") | .id' "$work/outputs/$snapshot_step.out"; }
snapshot_step=$step
for name in alpha beta gamma; do
  id=$(skill_id "$name")
  o 0 skills enable --skill "$id" --agent claude-code
  declare "skill_$name=$id"
done
copy_of() { readlink -f "$HOME/.claude/skills/$1"; }
ln -s /etc/hostname "$(copy_of alpha)/linked"
mkfifo "$(copy_of beta)/pipe"
mv "$(copy_of gamma)/SKILL.md" "$(copy_of gamma)/README.md"
head -c 70000 /dev/zero | tr '\0' d >"$work/long-description"

# --- misleading answers of old: command | exit status | code | what the detail names ------------
while IFS='|' read -r command status code fragment; do
  eval "arguments=($command)"
  # shellcheck disable=SC2154
  o "$status" "${arguments[@]}"
  out_is '.error.code == "'"$code"'"'
  [ -z "$fragment" ] || detail_has "$fragment"
done <<CASES
skills save --skill $skill_alpha|30|unsafe_content|redirected path: $(copy_of alpha)/linked
skills save --skill $skill_beta|30|unsafe_content|special file: $(copy_of beta)/pipe
skills save --skill $skill_gamma|30|skill_manifest_missing|$(copy_of gamma)/SKILL.md
subagents create --name long --description "\$(cat "$work/long-description")"|20|subagent_description_too_long|
--json discover translation run --item $alpha --language klingon --agent claude-code|2|invalid_arguments|
discover compare --item no-such-item|30|candidate_missing|item no-such-item
discover decide --set no-such-item=managed|30|candidate_missing|item no-such-item
extensions remove --id no-such-extension --revision 7|1|extension_not_found|no-such-extension
CASES
# Signed out (or without a credential store): the account's own words, not the shared message.
"$orvane" --data-dir "$data" account sync >"$work/out" 2>"$work/err"
out_is '.ok == false and (.error.code | startswith("account_")) and
  (.error.message | contains("could not be completed") | not)'
o 2 --json discover translation run --item "$alpha" --language klingon --agent claude-code
out_is '.error.message | contains("klingon") and contains("en,zh-CN")'
o 20 subagents create --name long --description "$(cat "$work/long-description")"
out_is '.error.message | contains("64 KiB")'
# Nothing of the refused saves was recorded: each skill still has its one version.
[ -p "$(copy_of beta)/pipe" ] && [ -f "$(copy_of gamma)/README.md" ] || fail "the working copies are left as they were"
rm "$(copy_of alpha)/linked" "$(copy_of beta)/pipe"
# Put back, gamma holds no unsaved edit, which a backup export below would refuse.
mv "$(copy_of gamma)/README.md" "$(copy_of gamma)/SKILL.md"
for id in "$skill_alpha" "$skill_beta" "$skill_gamma"; do
  o 0 skills versions --skill "$id"
  out_is '(.data.versions | length) == 1'
done

# --- two saves racing an edit of the working copy: each is done or busy, never a state failure ----
for i in $(seq 1 30); do head -c 20000 /dev/zero | tr '\0' x >"$(copy_of alpha)/part-$i.txt"; done
# The edits go through the agent's link, as an editor opened on the skill would write them.
edited="$HOME/.claude/skills/alpha/part-1.txt"
( for i in $(seq 1 300); do echo "edit $i" >>"$edited"; sleep 0.005; done ) 2>"$work/editor-errors" &
editor=$!
for _ in 1 2 3 4 5; do
  "$orvane" --data-dir "$data" skills save --skill "$skill_alpha" >"$work/save-1" 2>/dev/null &
  first=$!
  "$orvane" --data-dir "$data" skills save --skill "$skill_alpha" >"$work/save-2" 2>/dev/null
  wait "$first"
  for answer in "$work/save-1" "$work/save-2"; do
    jq -e '.ok == true or (.error.code == "busy" and .error.retryable == true)' "$answer" >/dev/null ||
      { cp "$answer" "$work/out"; fail "a save racing an edit is done or busy"; }
  done
done
wait "$editor"
o 0 skills save --skill "$skill_alpha"
[ "$(grep -o 'edit [0-9]*' "$edited" | sort -u | wc -l)" -eq 300 ] && [ ! -s "$work/editor-errors" ] ||
  { echo "edits: $(grep -o 'edit [0-9]*' "$edited" | sort -u | wc -l)"; cat "$work/editor-errors"; fail "every edit is in the working copy"; }

# --- Ctrl-C during a change that cannot stop halfway --------------------------------------------
# `interrupted` (shell_checks.sh) sends SIGINT until the command says that it is finishing.
for i in $(seq 1 300); do skill "$work/many" "many-$i" "Many $i."; done
o 0 discover source add --provider local-directory --input "path=$work/many"
o 0 discover snapshot
sets=()
for item in $(data_of '.data.sources[] | select(.locator | endswith("/many")) | .items[].id'); do
  sets+=(--set "$item=managed")
done
interrupted 0 --data-dir "$data" discover decide "${sets[@]}"
out_is '(.data | length) == 300'
o 0 skills snapshot
out_is '[.data.skills[] | select(.name | startswith("many-"))] | length == 300'
interrupted 0 --data-dir "$data" backup export --destination "$work/export"
o 0 backup check --source "$work/export"
out_is '.data.valid == true'

# --- an import scans the sources whose folders are here and names the others ---------------------
o 0 discover snapshot
src_source=$(data_of '.data.sources[] | select(.locator == "'"$work/src"'") | .id')
many_source=$(data_of '.data.sources[] | select(.locator == "'"$work/many"'") | .id')
mv "$work/many" "$work/many-moved"
o 0 backup preview --source "$work/export"
o 0 backup import --source "$work/export" --confirm "$(data_of .data.confirmation)" --overwrite
out_is '.data.sourceRescan.scanned == ["'"$src_source"'"]'
out_is '[.data.sourceRescan.required[].sourceId] == ["'"$many_source"'"]'
out_is '.data.sourceRescan.required[0].reason | contains("does not exist on this device: '"$work/many"'")'
o 0 discover snapshot
out_is '.data.sources[] | select(.id == "'"$src_source"'") | .status == "ready" and (.items | length) == 3'
out_is '.data.sources[] | select(.id == "'"$many_source"'") | .last_error_code == "source_restore_scan_required"'
o 0 discover source refresh --source "$many_source"
out_is '.data.diagnostics[0].code == "source_io" and (.data.diagnostics[0].detail | startswith("'"$work/many"': "))'
mv "$work/many-moved" "$work/many"
o 0 discover source refresh --source "$many_source"
o 0 discover snapshot
out_is '.data.sources[] | select(.id == "'"$many_source"'") | .status == "ready" and (.items | length) == 300'
o 0 skills snapshot
out_is '[.data.skills[] | select(.name | startswith("many-"))] | length == 300'

finish
