#!/usr/bin/env bash
# The library's lifecycle from a shell: a local source and a GitHub source served by `git daemon`
# on 127.0.0.1, checks and syncs, saved edits and versions, agent originals and removal. A fresh
# HOME, fake `claude` and `codex` tools and a `git` wrapper first on PATH, the built program run
# as a process for every step.
# Usage: library_lifecycle_test.sh ORVANE_PROGRAM
set -u
orvane=$1
work=$(mktemp -d)
daemon_pid=
cleanup() {
  [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home"
mkdir -p "$HOME" "$work/bin" "$work/remotes"
unset XDG_DATA_HOME
data="$work/data"
real_git=$(command -v git)
failures=0

printf '#!/bin/sh\necho "--no-session-persistence --output-format"\n' >"$work/bin/claude"
printf '#!/bin/sh\necho "--ephemeral --skip-git-repo-check --json"\n' >"$work/bin/codex"
chmod +x "$work/bin/claude" "$work/bin/codex"

fail() {
  echo "FAIL: $*" >&2
  echo "  stdout: $(cat "$work/out")" >&2
  echo "  stderr: $(cat "$work/err")" >&2
  failures=$((failures + 1))
}

# run STATUS ARGS...: runs the program on the test's data directory and checks the exit status.
run() {
  local expected=$1
  shift
  "$orvane" --data-dir "$data" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  [ "$status" -eq "$expected" ] || fail "orvane $* exited $status, expected $expected"
  return 0
}
out_is() { jq -e "$1" "$work/out" >/dev/null 2>&1 || fail "stdout does not satisfy $1"; }
data_of() { jq -r "$1" "$work/out"; }

skill() {  # skill FOLDER NAME BODY
  mkdir -p "$1/$2"
  printf -- '---\nname: %s\ndescription: The %s skill.\n---\n%s\n' "$2" "$2" "$3" >"$1/$2/SKILL.md"
}

# The item id of the candidate NAME of source SOURCE, from the discovery snapshot.
item_of() {
  run 0 discover snapshot
  data_of '.data.sources[] | select(.id == "'"$1"'") | .items[] | select(.name == "'"$2"'") | .id'
}
# Takes candidate ITEM into the library (preview, then the printed confirmation).
manage() {
  run 0 discover decide --set "$1=managed" --preview
  run 0 discover decide --set "$1=managed" --confirm "$(data_of .data.confirmation)"
}
# The library skill id of NAME.
center_of() {
  run 0 skills snapshot
  data_of '.data.skills[] | select(.name == "'"$1"'") | .id'
}

# --- the git daemon and the wrapper that maps the GitHub SSH remote onto it -------------------
"$real_git" init -q --bare "$work/remotes/probe.git"
port=
for candidate in $(shuf -i 20000-60000 -n 20); do
  "$real_git" daemon --listen=127.0.0.1 --port="$candidate" --base-path="$work/remotes" --export-all \
    --reuseaddr "$work/remotes" >"$work/daemon.log" 2>&1 &
  daemon_pid=$!
  for _ in $(seq 50); do
    "$real_git" ls-remote "git://127.0.0.1:$candidate/probe.git" >/dev/null 2>&1 && break
    kill -0 "$daemon_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$daemon_pid" 2>/dev/null; then port=$candidate; break; fi
  daemon_pid=
done
[ -n "$port" ] || { echo "git daemon did not start" >&2; exit 1; }
cat >"$work/bin/git" <<GIT
#!/bin/sh
exec "$real_git" -c "url.git://127.0.0.1:$port/.insteadOf=git@github.com:o/" "\$@"
GIT
chmod +x "$work/bin/git"
export PATH="$work/bin:/usr/bin:/bin"
export GIT_AUTHOR_NAME=Tests GIT_AUTHOR_EMAIL=tests@example.invalid
export GIT_COMMITTER_NAME=Tests GIT_COMMITTER_EMAIL=tests@example.invalid

# --- a local source: alpha managed and linked into both agents ---------------------------------
skill "$work/local" alpha "First alpha."
run 0 discover source add --provider local-directory --input "path=$work/local"
local_source=$(data_of .data.source_id)
manage "$(item_of "$local_source" alpha)"
alpha=$(center_of alpha)
run 0 skills enable --skill "$alpha" --all-agents
out_is '.data.value.master.state == "on"'

# --- a GitHub source served by the daemon ------------------------------------------------------
"$real_git" init -q --bare -b main "$work/remotes/r.git"
"$real_git" clone -q "$work/remotes/r.git" "$work/checkout" 2>/dev/null
skill "$work/checkout/skills" gamma "Gamma one."
skill "$work/checkout/skills" delta "Delta one."
"$real_git" -C "$work/checkout" add -A
"$real_git" -C "$work/checkout" commit -q -m "two skills"
"$real_git" -C "$work/checkout" push -q origin HEAD:main

run 0 discover source add --provider github --input url=git@github.com:o/r.git
github_source=$(data_of .data.source_id)
run 0 discover snapshot
out_is '[.data.sources[] | select(.id == "'"$github_source"'") | .items[].name] | sort == ["delta", "gamma"]'
gamma_item=$(item_of "$github_source" gamma)
manage "$gamma_item"
gamma=$(center_of gamma)
[ -n "$gamma" ] || fail "gamma is in the library"
run 0 discover source path --source "$github_source"
prepared=$(data_of .data.path)
[ -f "$prepared/skills/gamma/SKILL.md" ] && [ -f "$prepared/skills/delta/SKILL.md" ] ||
  fail "the prepared folder holds the committed files"
cmp -s "$prepared/skills/gamma/SKILL.md" "$work/checkout/skills/gamma/SKILL.md" || fail "gamma as committed"
[ ! -e "$prepared/.git" ] || fail "the prepared folder is no repository"
run 0 discover source address --source "$github_source"
out_is '.data == "https://github.com/o/r"'

# The reasons of a skill's recorded versions, oldest first, and the id of the first (the
# history lists the newest first).
version_reasons() {
  run 0 skills versions --skill "$1"
  jq -r '[.data.versions[].reason] | reverse | join(" ")' "$work/out"
}
first_version() {
  run 0 skills versions --skill "$1"
  data_of '.data.versions[-1].id'
}
# Both agents read TEXT through their links.
agents_read() {
  for agent_root in .claude/skills .codex/skills; do
    [ -L "$HOME/$agent_root/alpha" ] && grep -q "$1" "$HOME/$agent_root/alpha/SKILL.md" ||
      fail "$agent_root/alpha reads $1"
  done
}
# Writes TEXT into alpha's library copy through the agent's link (the copy is read-only).
edit_library_copy() {
  local file
  file=$(readlink -f "$HOME/.claude/skills/alpha/SKILL.md")
  chmod u+w "$(dirname "$file")" "$file"
  printf -- '---\nname: alpha\ndescription: The alpha skill.\n---\n%s\n' "$1" >"$file"
}

# --- the detail: origin, health, one baseline version ---------------------------------------------
run 0 skills detail --skill "$alpha"
out_is '.data.name == "alpha" and .data.contentHealth == "ready" and .data.source.sourceId == "'"$local_source"'"'
out_is '.data.versions.state == "available" and [.data.versions.versions[].reason] == ["baseline"]'
out_is '.data.versions.versions[0].current == true'

# --- following the source: check, sync --------------------------------------------------------
[ "$(version_reasons "$alpha")" = "baseline" ] || fail "one baseline version: $(version_reasons "$alpha")"
v1=$(first_version "$alpha")
skill "$work/local" alpha "Second alpha."
run 0 skills check --skill "$alpha"
out_is '.data.value.state == "update_available" and (.data.value.confirmation | type) == "string"'
run 0 skills sync --skill "$alpha" --confirm "$(data_of .data.value.confirmation)"
out_is '.data.sourceSynced == true'
agents_read "Second alpha."
[ "$(version_reasons "$alpha")" = "baseline source_sync" ] || fail "a source_sync version"

# --- edits of the library copy: saved, then a version restored -----------------------------------
edit_library_copy "Edited alpha."
run 0 skills detail --skill "$alpha"
out_is '.data.contentHealth == "modified"'
run 0 skills save --skill "$alpha"
[ "$(version_reasons "$alpha")" = "baseline source_sync center_changes" ] || fail "a center_changes version"
agents_read "Edited alpha."
run 0 skills restore --skill "$alpha" --version "$v1" --confirm "$v1"
agents_read "First alpha."
[ "$(version_reasons "$alpha")" = "baseline source_sync center_changes version_restore" ] ||
  fail "a version_restore version: $(version_reasons "$alpha")"

# --- source and library copy both edited: the conflict, then save-then-sync ----------------------
skill "$work/local" alpha "Third alpha."
run 0 skills check --skill "$alpha"
confirmation=$(data_of .data.value.confirmation)
edit_library_copy "Edited again."
run 30 skills sync --skill "$alpha" --confirm "$confirmation"
out_is '.error.code == "source_sync_conflict"'
agents_read "Edited again."
run 0 skills source-conflict-preview --skill "$alpha"
out_is '(.data.saveCenterThenSyncConfirmation | type) == "string"'
run 0 skills sync --skill "$alpha" --confirm "$(data_of .data.saveCenterThenSyncConfirmation)"
out_is '.data.centerSaved == true and .data.sourceSynced == true'
agents_read "Third alpha."

# --- a skill without a source association: refused before any operation is registered ----------
skill "$work/local" lone "Lone."
run 0 discover source refresh --source "$local_source"
manage "$(item_of "$local_source" lone)"
lone=$(center_of lone)
sqlite3 -cmd '.timeout 10000' "$data/state.sqlite3" "DELETE FROM origins WHERE center_id = '$lone'"
operations_before=$(sqlite3 "$data/state.sqlite3" "SELECT count(*) FROM source_operations")
controls_before=$(ls "$data" | grep -c '^refresh\.')
run 30 skills check --skill "$lone"
out_is '.error.code == "source_not_associated"'
[ "$(sqlite3 "$data/state.sqlite3" "SELECT count(*) FROM source_operations")" = "$operations_before" ] &&
  [ "$(ls "$data" | grep -c '^refresh\.')" = "$controls_before" ] || fail "a refused check leaves no operation"

# --- git: a pushed commit is seen by check and taken in by sync ----------------------------------
skill "$work/checkout/skills" gamma "Gamma two."
"$real_git" -C "$work/checkout" commit -q -am "gamma two"
"$real_git" -C "$work/checkout" push -q origin HEAD:main
run 0 skills check --skill "$gamma"
out_is '.data.value.state == "update_available"'
# The sync reads the member through the source's saved candidate, so the source is refreshed first.
run 0 discover source refresh --source "$github_source"
run 0 skills check --skill "$gamma"
out_is '.data.value.state == "update_available"'
run 0 skills sync --skill "$gamma" --confirm "$(data_of .data.value.confirmation)"
out_is '.data.sourceSynced == true'
run 0 skills check --skill "$gamma"
out_is '.data.value.state == "unchanged"'

# --- agent conflicts: Codex's own beta, replaced by the library copy -------------------------------
skill "$HOME/.codex/skills" beta "Codex's own beta."
skill "$work/local" beta "Library beta."
run 0 discover source refresh --source "$local_source"
manage "$(item_of "$local_source" beta)"
beta=$(center_of beta)
run 0 skills compare-agent --skill "$beta" --agent codex
out_is '.data.totalChanges >= 1'
run 0 skills agent-conflict-preview --skill "$beta" --agent codex
token=$(data_of .data.useCenterToken)
run 30 skills resolve-agent-conflict --skill "$beta" --agent codex --choice use-center --confirm stale
out_is '.error.code == "agent_conflict_stale"'
[ ! -L "$HOME/.codex/skills/beta" ] || fail "a stale token changes nothing"
cp -R "$HOME/.codex/skills/beta" "$work/codex-beta"
run 0 skills resolve-agent-conflict --skill "$beta" --agent codex --choice use-center --confirm "$token"
[ -L "$HOME/.codex/skills/beta" ] && grep -q "Library beta." "$HOME/.codex/skills/beta/SKILL.md" ||
  fail "codex links the library copy"

# --- agent originals: Codex's saved folder holds the removal back until it is given back ---------
run 0 skills detail --skill "$beta"
out_is '[.data.originalContents[].agentId] == ["codex"]'
original=$(data_of '.data.originalContents[0].id')
run 0 skills remove-preview --skill "$beta"
out_is '(.data.originalContents | length) == 1 and .data.impact.centerId == "'"$beta"'"'
run 30 skills remove --skill "$beta" --confirm "$(data_of .data.confirmation)"
out_is '.error.code == "agent_original_restore_required"'
[ -n "$(center_of beta)" ] || fail "a refused removal keeps the skill"

# An export to a folder whose name is not UTF-8: the copy is made and its path printed lossily.
export_to=$(printf '%s/export-\377' "$work")
run 0 skills export-agent-original --skill "$beta" --original "$original" --to "$export_to"
out_is '.data.value == "'"$work"'/export-\ufffd"'
diff -r "$work/codex-beta" "$export_to" >/dev/null || fail "the export holds Codex's own beta"
[ -L "$HOME/.codex/skills/beta" ] || fail "an export leaves the agent's entry alone"

run 0 skills agent-original-restore-preview --skill "$beta" --agent codex --original "$original"
out_is '.data.original.id == "'"$original"'"'
restore_token=$(data_of .data.confirmation)
run 41 skills restore-agent-original --skill "$beta" --agent codex --original "$original" --confirm stale
[ -L "$HOME/.codex/skills/beta" ] || fail "a stale confirmation changes nothing"
run 0 skills restore-agent-original --skill "$beta" --agent codex --original "$original" --confirm "$restore_token"
[ ! -L "$HOME/.codex/skills/beta" ] && diff -r "$work/codex-beta" "$HOME/.codex/skills/beta" >/dev/null ||
  fail "codex has its own beta back byte for byte"

# --- removal: the skill goes and its candidate is pending again ---------------------------------
run 0 skills remove-preview --skill "$beta"
out_is '.data.originalContents == []'
run 0 skills remove --skill "$beta" --confirm "$(data_of .data.confirmation)"
out_is '.data.removedCenterId == "'"$beta"'"'
[ -z "$(center_of beta)" ] || fail "beta left the library"
run 0 discover snapshot
out_is '.data.sources[] | select(.id == "'"$local_source"'") | .items[] | select(.name == "beta") | .decision == "pending"'
[ -d "$HOME/.codex/skills/beta" ] && [ ! -L "$HOME/.codex/skills/beta" ] || fail "the removal keeps Codex's own beta"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all checks passed"
