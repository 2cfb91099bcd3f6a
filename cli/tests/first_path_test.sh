#!/usr/bin/env bash
# The command line end to end against a real data directory: a fresh HOME, fake `claude` and
# `codex` tools on PATH, local skill folders, the built program run as a process.
# Usage: first_path_test.sh ORVANE_PROGRAM EXPECTED_VERSION
set -u
orvane=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME" "$work/bin"
unset XDG_DATA_HOME
data="$work/data"
failures=0

# Fake agent tools: each answers its help probe with the options detection looks for.
printf '#!/bin/sh\necho "--no-session-persistence --output-format"\n' >"$work/bin/claude"
printf '#!/bin/sh\necho "--ephemeral --skip-git-repo-check --json"\n' >"$work/bin/codex"
chmod +x "$work/bin/claude" "$work/bin/codex"
export PATH="$work/bin:/usr/bin:/bin"

fail() {
  echo "FAIL: $*" >&2
  echo "  stdout: $(cat "$work/out")" >&2
  echo "  stderr: $(cat "$work/err")" >&2
  failures=$((failures + 1))
}

# run STATUS ARGS...: runs the program, keeps stdout and stderr, checks the exit status.
run() {
  local expected=$1
  shift
  "$orvane" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  [ "$status" -eq "$expected" ] || fail "orvane $* exited $status, expected $expected"
  return 0
}

# out_is JQ_FILTER: the filter holds for the envelope on stdout.
out_is() { jq -e "$1" "$work/out" >/dev/null 2>&1 || fail "stdout does not satisfy $1"; }
data_of() { jq -r "$1" "$work/out"; }

skill() {  # skill FOLDER NAME BODY
  mkdir -p "$1/$2"
  printf -- '---\nname: %s\ndescription: The %s skill.\n---\n%s\n' "$2" "$2" "$3" >"$1/$2/SKILL.md"
}
