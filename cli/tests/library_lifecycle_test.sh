#!/usr/bin/env bash
# The library's lifecycle from a shell: a local source and a GitHub source served by `git daemon`
# on 127.0.0.1, checks and syncs, saved edits and versions, agent originals and removal. A fresh
# HOME, fake `claude` and `codex` tools and a `git` wrapper first on PATH, the built program run
# as a process for every step.
# Usage: library_lifecycle_test.sh ORVANE_PROGRAM
set -u
orvane=$1
source "$(dirname "$0")/shell_checks.sh"
daemon_pid=
test_cleanup() { [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null; }
device main
mkdir -p "$work/remotes"
real_git=$(command -v git)

# run STATUS ARGS... (in place of the shared one): runs the program on the test's data directory,
# checks the exit status and that it printed one envelope.
run() {
  local expected=$1
  shift
  "$orvane" --data-dir "$data" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  [ "$status" -eq "$expected" ] || fail "orvane $* exited $status, expected $expected"
  # One envelope: ok with data on success, not ok with an error code otherwise.
  if [ "$expected" -eq 0 ]; then
    jq -e '.ok == true and has("data")' "$work/out" >/dev/null 2>&1 || fail "orvane $*: no success envelope"
  else
    jq -e '.ok == false and (.error.code | type) == "string"' "$work/out" >/dev/null 2>&1 ||
      fail "orvane $*: no error envelope"
  fi
  return 0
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
printf 'TOKEN=secret\n' >"$work/local/alpha/.env"
chmod 600 "$work/local/alpha/.env"
run 0 discover source add --provider local-directory --input "path=$work/local"
local_source=$(data_of .data.source_id)
manage "$(item_of "$local_source" alpha)"
alpha=$(center_of alpha)
run 0 skills enable --skill "$alpha" --all-agents
out_is '.data.value.master.state == "on"'
run 0 skills detail --skill "$alpha"
out_is '.data.name == "alpha" and .data.contentHealth == "ready"'
out_is '.data.source.sourceId == "'"$local_source"'" and .data.source.state == "unchecked"'
out_is '.data.versions.state == "available" and [.data.versions.versions[].reason] == ["baseline"]'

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

# The skill's versions, as `versions` lists them, are REASONS (oldest first).
reasons_are() {
  run 0 skills versions --skill "$1"
  local got
  got=$(data_of '[.data.versions[].reason] | reverse | join(" ")')
  [ "$got" = "$2" ] || fail "the versions of $1 are \"$got\", expected \"$2\""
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

# --- following the source: check, sync --------------------------------------------------------
run 0 skills versions --skill "$alpha"
v1=$(data_of '.data.versions[-1].id')
skill "$work/local" alpha "Second alpha."
run 0 skills check --skill "$alpha"
out_is '.data.value.state == "update_available" and (.data.value.confirmation | type) == "string"'
run 0 skills sync --skill "$alpha" --confirm "$(data_of .data.value.confirmation)"
out_is '.data.sourceSynced == true'
agents_read "Second alpha."
reasons_are "$alpha" "baseline source_sync"

# --- edits of the library copy: saved, then a version restored -----------------------------------
edit_library_copy "Edited alpha."
run 0 skills detail --skill "$alpha"
out_is '.data.contentHealth == "modified"'
run 0 skills save --skill "$alpha"
reasons_are "$alpha" "baseline source_sync center_changes"
run 0 skills detail --skill "$alpha"
out_is '.data.contentHealth == "ready"'
agents_read "Edited alpha."
run 0 skills restore --skill "$alpha" --version "$v1" --confirm "$v1"
agents_read "First alpha."
reasons_are "$alpha" "baseline source_sync center_changes version_restore"
run 0 skills versions --skill "$alpha"
out_is '.data.versions[0].reason == "version_restore" and .data.versions[0].current == true'

# --- a version's bytes come back from versions.git whatever became of its artifact ----------------
edit_library_copy "Scribbled over."
run 0 skills restore --skill "$alpha" --version "$v1" --confirm "$v1"
agents_read "First alpha."
rm -rf "$(readlink -f "$HOME/.claude/skills/alpha")"
run 0 skills recover
agents_read "First alpha."

# --- private stays private: the data directory and the source's private file ---------------------
[ "$(stat -c %a "$data")" = 700 ] || fail "the data directory is $(stat -c %a "$data")"
readable=$(find "$data" -name .env -perm /044)
[ -z "$readable" ] || fail "readable by others: $readable"
[ -n "$(find "$data/content" -name .env)" ] || fail "the private file is not in the store"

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
# Its source is removed: the library keeps the skill, without its origin.
skill "$work/lone-source" lone "Lone."
run 0 discover source add --provider local-directory --input "path=$work/lone-source"
lone_source=$(data_of .data.source_id)
manage "$(item_of "$lone_source" lone)"
lone=$(center_of lone)
run 0 discover source remove --source "$lone_source" --yes
run 0 skills detail --skill "$lone"
out_is '.data.source.state == "no_source"'
operations_before=$(sqlite3 "$data/state.sqlite3" "SELECT count(*) FROM source_operations")
controls_before=$(ls "$data" | grep -c '^refresh\.')
run 30 skills check --skill "$lone"
out_is '.error.code == "source_not_associated"'
[ "$(sqlite3 "$data/state.sqlite3" "SELECT count(*) FROM source_operations")" = "$operations_before" ] &&
  [ "$(ls "$data" | grep -c '^refresh\.')" = "$controls_before" ] || fail "a refused check leaves no operation"

# --- git: a pushed commit is seen by check and taken in by sync ----------------------------------
run 0 skills enable --skill "$gamma" --agent codex
grep -q "Gamma one." "$HOME/.codex/skills/gamma/SKILL.md" || fail "codex reads gamma as first committed"
skill "$work/checkout/skills" gamma "Gamma two."
"$real_git" -C "$work/checkout" commit -q -am "gamma two"
"$real_git" -C "$work/checkout" push -q origin HEAD:main
run 0 skills check --skill "$gamma"
out_is '.data.value.state == "update_available"'
run 0 skills sync --skill "$gamma" --confirm "$(data_of .data.value.confirmation)"
out_is '.data.sourceSynced == true'
run 0 skills detail --skill "$gamma"
out_is '.data.source.state == "unchanged" and .data.source.sourceRevision == "'"$("$real_git" -C "$work/checkout" rev-parse HEAD)"'"'
grep -q "Gamma two." "$HOME/.codex/skills/gamma/SKILL.md" || fail "codex reads the pushed gamma"
run 0 skills check --skill "$gamma"
out_is '.data.value.state == "unchanged"'

# --- agent conflicts: Codex's and Claude's own beta, replaced by the library copy ------------------
# Codex's folder holds more than a skill file: an executable script and a nested folder.
skill "$HOME/.codex/skills" beta "Codex's own beta."
mkdir -p "$HOME/.codex/skills/beta/scripts"
printf '#!/bin/sh\necho beta\n' >"$HOME/.codex/skills/beta/scripts/run.sh"
chmod 755 "$HOME/.codex/skills/beta/scripts/run.sh"
skill "$HOME/.claude/skills" beta "Claude's own beta."
cp -a "$HOME/.codex/skills/beta" "$work/codex-beta"
cp -a "$HOME/.claude/skills/beta" "$work/claude-beta"
skill "$work/local" beta "Library beta."
run 0 discover source refresh --source "$local_source"
beta_item=$(item_of "$local_source" beta)
manage "$beta_item"
beta=$(center_of beta)
run 0 skills compare-agent --skill "$beta" --agent codex
out_is '.data.totalChanges >= 1'
run 0 skills agent-conflict-preview --skill "$beta" --agent codex
token=$(data_of .data.useCenterToken)
run 30 skills resolve-agent-conflict --skill "$beta" --agent codex --choice use-center --confirm stale
out_is '.error.code == "agent_conflict_stale"'
[ ! -L "$HOME/.codex/skills/beta" ] || fail "a stale token changes nothing"
run 0 skills resolve-agent-conflict --skill "$beta" --agent codex --choice use-center --confirm "$token"
[ -L "$HOME/.codex/skills/beta" ] && grep -q "Library beta." "$HOME/.codex/skills/beta/SKILL.md" ||
  fail "codex links the library copy"
run 0 skills agent-conflict-preview --skill "$beta" --agent claude-code
run 0 skills resolve-agent-conflict --skill "$beta" --agent claude-code --choice use-center \
  --confirm "$(data_of .data.useCenterToken)"
[ -L "$HOME/.claude/skills/beta" ] || fail "claude links the library copy"
run 0 skills detail --skill "$beta"
out_is '[.data.originalContents[].agentId] | sort == ["claude-code", "codex"]'
codex_original=$(data_of '.data.originalContents[] | select(.agentId == "codex") | .id')
claude_original=$(data_of '.data.originalContents[] | select(.agentId == "claude-code") | .id')

# --- agent originals: removal waits for them; one restored, one exported ---------------------------
run 0 skills remove-preview --skill "$beta"
removal=$(data_of .data.confirmation)
[ -n "$removal" ] && [ "$removal" != null ] || fail "the removal preview has a confirmation"
run 30 skills remove --skill "$beta" --confirm "$removal"
out_is '.error.code == "agent_original_restore_required"'
run 0 skills detail --skill "$beta"
out_is '.data.name == "beta"'

run 0 skills agent-original-restore-preview --skill "$beta" --agent codex --original "$codex_original"
restore_token=$(data_of .data.confirmation)
run 0 skills restore-agent-original --skill "$beta" --agent codex --original "$codex_original" \
  --confirm "$restore_token"
[ -d "$HOME/.codex/skills/beta" ] && [ ! -L "$HOME/.codex/skills/beta" ] || fail "codex has its own folder again"
diff -r "$work/codex-beta" "$HOME/.codex/skills/beta" >/dev/null || fail "codex's folder is back byte for byte"
[ -x "$HOME/.codex/skills/beta/scripts/run.sh" ] || fail "the script is still executable"

# A destination whose name is not UTF-8 (Latin-1 "café"): the copy is made, the name printed
# with U+FFFD.
mkdir -p "$work/exports"
latin1=$(printf 'caf\351')
run 0 skills export-agent-original --skill "$beta" --original "$claude_original" --to "$work/exports/$latin1"
out_is '.data.value == "'"$work"'/exports/caf\ufffd"'
diff -r "$work/claude-beta" "$work/exports/$latin1" >/dev/null || fail "the export holds claude's folder"
[ -L "$HOME/.claude/skills/beta" ] || fail "an export leaves the agent's link"

run 0 skills remove-preview --skill "$beta"
run 0 skills remove --skill "$beta" --confirm "$(data_of .data.confirmation)"
out_is '.data.removedCenterId == "'"$beta"'"'
[ ! -e "$HOME/.claude/skills/beta" ] || fail "the removal takes claude's link"
diff -r "$work/codex-beta" "$HOME/.codex/skills/beta" >/dev/null || fail "the removal leaves codex's own folder"
run 0 skills snapshot
out_is '[.data.skills[].name] | index("beta") == null'
run 0 discover snapshot
out_is '.data.sources[] | select(.id == "'"$local_source"'") | .items[] | select(.id == "'"$beta_item"'") |
  .decision == "pending"'

finish
