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

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all checks passed"
