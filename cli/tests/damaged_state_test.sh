#!/usr/bin/env bash
# A damaged, missing or unwritable state database from a shell: a 10-skill library is copied,
# the copy damaged one way at a time, and six commands (two queries, four changes) are run over
# it; also over a folder of the user's given as the data directory. Refusals leave every file of
# the data directory and of HOME exactly as they were.
# Usage: damaged_state_test.sh ORVANE_PROGRAM
set -u
orvane=$1
source "$(dirname "$0")/shell_checks.sh"

# --- the library -----------------------------------------------------------------------------
device main
for n in 0 1 2 3 4 5 6 7 8 9; do skill "$work/skills" "skill-$n" "Body $n."; done
run 0 --data-dir "$data" discover source add --provider local-directory --input "path=$work/skills"
run 0 --data-dir "$data" discover snapshot
decisions=()
for item in $(data_of '.data.sources[0].items[].id'); do decisions+=(--set "$item=managed"); done
run 0 --data-dir "$data" discover decide "${decisions[@]}"
run 0 --data-dir "$data" skills snapshot
out_is '(.data.skills | length) == 10'
skill_id=$(data_of '.data.skills[] | select(.name == "skill-0") | .id')
for n in 0 1 2 3 4 5 6 7 8 9; do skill "$work/more" "more-$n" "More $n."; done
mkdir -p "$work/exports"
# The copies start from a database closed cleanly: folded back from its write-ahead log, with no -wal
# or -shm file that a reader's opening would touch.
sqlite3 "$data/state.sqlite3" "PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null
rm -f "$data/state.sqlite3-wal" "$data/state.sqlite3-shm"
cp -a "$data" "$work/pristine-data"
cp -a "$HOME" "$work/pristine-home"

# A fresh copy of the library for one kind of damage: $data and $HOME point at it.
fresh_copy() {
  rm -rf "$work/data" "$work/home"
  cp -a "$work/pristine-data" "$work/data"
  cp -a "$work/pristine-home" "$work/home"
  data="$work/data"
  export HOME="$work/home"
  db="$data/state.sqlite3"
}
# Every entry under the data directory and HOME: kind, mode, size, modification time, content.
listing() {
  local root
  for root in "$data" "$HOME"; do
    (cd "$root" && find . -printf '%p %y %m %s %T@\n' | sort && find . -type f -exec sha256sum {} + | sort)
  done 2>&1
}
# The six commands; RUNNER (may be empty) runs the program, e.g. as another user.
export_count=0
six_commands() {  # six_commands "STATUS CODE" x6 (queries first, then the changes)
  local -a expected=("$@") commands
  export_count=$((export_count + 1))
  commands=("skills snapshot" "discover snapshot" "skills enable --skill $skill_id --all-agents" "skills recover"
            "discover source add --provider local-directory --input path=$work/more"
            "backup export --destination $work/exports/export-$export_count")
  local i
  for i in 0 1 2 3 4 5; do
    read -r status code <<<"${expected[$i]}"
    # shellcheck disable=SC2086
    run_in "$status" --data-dir "$data" ${commands[$i]}
    if [ "$code" = ok ]; then
      out_is '.ok == true'
    else
      out_is ".ok == false and .error.code == \"$code\""
      last_code=$code
      check_message
    fi
  done
}
# run_in STATUS ARGS...: `run` with the program started through the RUNNER prefix.
runner=()
run_in() {
  local expected=$1
  shift
  "${runner[@]}" "$orvane" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  step=$((step + 1))
  [ "$status" -eq "$expected" ] || fail "${runner[*]} orvane $* exited $status, expected $expected"
  return 0
}
check_message() { :; }

# --- garbage in the middle of the file ---------------------------------------------------------
fresh_copy
size=$(stat -c %s "$db")
head -c $((size / 3)) /dev/zero | tr '\0' 'G' | dd of="$db" bs=1 seek=$((size / 3)) conv=notrunc status=none
before=$(listing)
check_message() {
  out_is '.error.message | startswith("The state database is damaged: '"$db"'.")'
  out_is '.error.detail | startswith("state database is damaged: '"$db"': ")'
}
six_commands "1 state_failed" "1 state_failed" "1 state_failed" "1 state_failed" "1 state_failed" "1 state_failed"
[ "$(listing)" = "$before" ] || fail "a damaged database and everything beside it stay as they were"
[ ! -e "$work/exports/export-$export_count" ] || fail "nothing is exported from a damaged database"
check_message() { :; }

# --- the database deleted beside the content store and the versions -----------------------------
fresh_copy
rm -f "$db" "$db-wal" "$db-shm"
before=$(listing)
check_message() {
  out_is '.error.message | contains("missing while library content is present: '"$db"'.")'
  out_is '.error.message | contains("Restore a backup")'
}
six_commands "1 state_missing" "1 state_missing" "1 state_missing" "1 state_missing" "1 state_missing" \
  "1 state_missing"
[ "$(listing)" = "$before" ] || fail "no new, empty database is made beside the library's content"
check_message() { :; }
# A new, empty data directory still gets its database.
run 0 --data-dir "$work/new-data" skills snapshot
out_is '(.data.skills | length) == 0'
[ -f "$work/new-data/state.sqlite3" ] || fail "a new data directory gets its state database"

# --- a folder of the user's given as the data directory -----------------------------------------
# Refused naming it, with nothing written in it and its mode kept; an empty folder, one reached
# through a link the user made, and one holding only what the program made before still open.
fresh_copy
data="$work/notes"
mkdir -p "$data"
printf 'my notes\n' >"$data/notes.txt"
chmod 755 "$data"
before=$(listing)
check_message() {
  out_is '.error.message | startswith("The folder is not a data directory: '"$data"' holds other files and no library.")'
  out_is '.error.detail | contains("'"$data"'")'
}
six_commands "1 data_directory_unrecognized" "1 data_directory_unrecognized" "1 data_directory_unrecognized" \
  "1 data_directory_unrecognized" "1 data_directory_unrecognized" "1 data_directory_unrecognized"
[ "$(listing)" = "$before" ] || fail "a folder of the user's stays exactly as it was"
[ "$(stat -c %a "$data")" = 755 ] || fail "a folder of the user's keeps its mode"
check_message() { :; }
mkdir -p "$work/empty-folder" "$work/earlier/extensions"
ln -s "$work/empty-folder" "$work/linked-data"
for folder in "$work/empty-folder" "$work/linked-data" "$work/earlier"; do
  run 0 --data-dir "$folder" skills snapshot
  [ -f "$folder/state.sqlite3" ] || fail "$folder becomes a data directory"
done

# --- truncated, replaced by a directory -------------------------------------------------------
while IFS='|' read -r name damage status code; do
  fresh_copy
  eval "$damage"
  before=$(listing)
  six_commands "$status $code" "$status $code" "$status $code" "$status $code" "$status $code" "$status $code"
  [ "$(listing)" = "$before" ] || fail "$name: nothing changes"
done <<'CASES'
truncated to half|truncate -s $(($(stat -c %s "$db") / 2)) "$db"|1|state_failed
truncated to zero|truncate -s 0 "$db"|12|unsupported_state
a directory in its place|rm -f "$db" && mkdir "$db"|1|state_failed
CASES

# --- a data directory that cannot be written ---------------------------------------------------
# Queries answer from the database as it is; changes are refused naming the folder; a backup is
# still exported (it writes outside the data directory).
read_only_rows() {
  reason=$1
  check_message() {
    out_is '.error.message == "The data directory is not writable: '"$data"'."'
    out_is '.error.detail | startswith("data directory is not writable: '"$data"' (")'
    out_is ".error.detail | contains(\"$reason\")"
  }
  six_commands "0 ok" "0 ok" "1 data_directory_read_only" "1 data_directory_read_only" \
    "1 data_directory_read_only" "0 ok"
  check_message() { :; }
}

# A read-only mount: a bind mount of the copy, remounted read-only, in a mount namespace of its
# own (a user namespace too where the test does not run as root).
namespace=(unshare -m)
[ "$(id -u)" -eq 0 ] || namespace=(unshare -r -m)
if "${namespace[@]}" true 2>/dev/null; then
  fresh_copy
  before=$(listing)
  mounted="$work/read-only-mount"
  printf '#!/bin/sh\nmount --bind "%s" "%s" && mount -o remount,bind,ro "%s" && exec "$@"\n' "$data" "$data" "$data" \
    >"$mounted"
  chmod +x "$mounted"
  runner=("${namespace[@]}" "$mounted")
  read_only_rows "Read-only file system"
  runner=()
  [ "$(listing)" = "$before" ] || fail "read-only mount: nothing changes"
else
  echo "SKIP read-only mount: no mount namespace can be made here (unshare -m fails)" >&2
fi

# The folder without write permission (mode 0555). Root writes regardless of modes, so there the
# commands run as the unprivileged user "nobody" over a copy it owns.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  if setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  else
    as_user=(skip)
  fi
fi
if [ "${as_user[0]:-}" = skip ]; then
  echo "SKIP mode 0555: running as root and setpriv cannot switch to an unprivileged user" >&2
else
  chmod 755 "$work"
  fresh_copy
  [ "$(id -u)" -eq 0 ] && chown -R 65534:65534 "$data" "$HOME" "$work/more" "$work/exports"
  chmod 555 "$data"
  before=$(listing)
  runner=("${as_user[@]}")
  read_only_rows "Permission denied"
  [ "$(listing)" = "$before" ] || fail "mode 0555: nothing changes"
  # An unreadable database (mode 000) is refused as a storage failure, and stays as it was.
  chmod 755 "$data"
  chmod 000 "$db"
  before=$(listing)
  six_commands "1 state_failed" "1 state_failed" "1 state_failed" "1 state_failed" "1 state_failed" \
    "1 state_failed"
  [ "$(listing)" = "$before" ] || fail "mode 000: nothing changes"
  runner=()
  chmod -R u+rw "$data" "$HOME"
  [ "$(id -u)" -eq 0 ] && chown -R 0:0 "$data" "$HOME" "$work/more" "$work/exports"
fi

finish
