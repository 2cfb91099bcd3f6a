#!/usr/bin/env bash
# Git is looked for only by a command that needs it. With a counting `git` wrapper first on PATH,
# a check of a local source's skill and an enable run no git at all; where no git can be found (a
# mount namespace that hides every git the program would try), they give the same answers, and
# the commands that need git still refuse with "git_unavailable".
# Usage: no_git_test.sh ORVANE_PROGRAM
set -u
orvane=$1
source "$(dirname "$0")/shell_checks.sh"
device main
real_git=$(command -v git)
cat >"$work/bin/git" <<GIT
#!/bin/sh
echo "\$*" >>"$work/git-runs"
exec "$real_git" "\$@"
GIT
chmod +x "$work/bin/git"
export GIT_AUTHOR_NAME=Tests GIT_AUTHOR_EMAIL=tests@example.invalid
export GIT_COMMITTER_NAME=Tests GIT_COMMITTER_EMAIL=tests@example.invalid

runner=()
run() {
  local expected=$1
  shift
  "${runner[@]}" "$orvane" --data-dir "$data" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  [ "$status" -eq "$expected" ] || fail "orvane $* exited $status, expected $expected"
  return 0
}
git_runs() { if [ -f "$work/git-runs" ]; then wc -l <"$work/git-runs"; else echo 0; fi; }
# no_git_runs ARGS...: the command succeeds and runs no git.
no_git_runs() {
  local before
  before=$(git_runs)
  run 0 "$@"
  [ "$(git_runs)" -eq "$before" ] || fail "orvane $* ran git: $(tail -n +$((before + 1)) "$work/git-runs")"
}
center_of() {
  run 0 skills snapshot
  data_of '.data.skills[] | select(.name == "'"$1"'") | .id'
}
# What a check answers, without what differs from one run to the next.
check_answer() { jq -c '.data.value | del(.checkedAt, .operationId)' "$work/out"; }

skill "$work/local" alpha "First alpha."
skill "$work/local" beta "First beta."
run 0 discover source add --provider local-directory --input "path=$work/local"
local_source=$(data_of .data.source_id)
run 0 discover snapshot
for name in alpha beta; do
  run 0 discover decide --set "$(data_of '.data.sources[] | select(.id == "'"$local_source"'") | .items[] | select(.name == "'"$name"'") | .id')=managed"
  run 0 discover snapshot
done
alpha=$(center_of alpha)
beta=$(center_of beta)
[ -n "$alpha" ] && [ -n "$beta" ] || fail "both skills are in the library"

# --- with git at hand, none is run -----------------------------------------------------------
no_git_runs skills check --skill "$alpha"
out_is '.data.value.state == "unchanged"'
no_git_runs skills enable --skill "$alpha" --all-agents
out_is '.data.value.master.state == "on"'
skill "$work/local" alpha "Second alpha."
no_git_runs skills check --skill "$alpha"
out_is '.data.value.state == "update_available"'
changed=$(check_answer)
run 0 skills versions --skill "$alpha"
v1=$(data_of '.data.versions[-1].id')

# --- where no git can be found -----------------------------------------------------------------
# Every candidate the program tries (the wrapper first on PATH among them) is hidden behind
# /dev/null, which is no regular file.
hide="$work/hide-git"
{
  echo '#!/bin/sh'
  for candidate in "$work/bin/git" /usr/bin/git /bin/git /usr/local/bin/git "$HOME/.local/bin/git" /home/linuxbrew/.linuxbrew/bin/git; do
    echo "[ ! -e '$candidate' ] || mount --bind /dev/null '$candidate' || exit 1"
  done
  echo 'exec "$@"'
} >"$hide"
chmod +x "$hide"
namespace=(unshare -m)
[ "$(id -u)" -eq 0 ] || namespace=(unshare -r -m)
if "${namespace[@]}" "$hide" true 2>/dev/null; then
  runner=("${namespace[@]}" "$hide")
  run 0 skills check --skill "$alpha"
  [ "$(check_answer)" = "$changed" ] || fail "a check answers the same without git ($changed before)"
  run 0 skills check --skill "$beta"
  out_is '.data.value.state == "unchanged"'
  run 0 skills enable --skill "$beta" --all-agents
  out_is '.data.value.master.state == "on"'
  run 0 skills detail --skill "$alpha"
  out_is '.data.versions.state == "unavailable"'
  # What needs git still refuses, naming it.
  run 30 skills sync --skill "$alpha" --confirm "$(jq -r .confirmation <<<"$changed")"
  out_is '.error.code == "git_unavailable"'
  run 30 skills restore --skill "$alpha" --version "$v1" --confirm "$v1"
  out_is '.error.code == "git_unavailable"'
  runner=()
else
  echo "SKIP no git: no mount namespace can be made here (unshare -m fails)" >&2
fi

# --- a command that writes a version finds git when it asks --------------------------------------
run 0 skills check --skill "$alpha"
before=$(git_runs)
run 0 skills sync --skill "$alpha" --confirm "$(data_of .data.value.confirmation)"
out_is '.data.sourceSynced == true'
[ "$(git_runs)" -gt "$before" ] || fail "a sync runs git"
finish
