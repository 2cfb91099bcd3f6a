#!/usr/bin/env bash
# Builds one test guest's core module: C to a reactor module with Debian's clang and wasi-libc, beside the
# folder of its one world; componentize_guest.mjs then makes the components of all guests in one run.
#   build_guest.sh <clang> <package>/<world> <work dir> <name> <extra clang flags...> -- <sources...>
# writes <work dir>/<name>.core.wasm and <work dir>/<name>.wit/, where <package> is a folder of the shipped
# extensions/wit/ (its host.wit and <world>.wit); worlds/<world>.wit here holds the broken worlds of tests.
set -euo pipefail
clang=$1 world=$2 work=$3 name=$4
shift 4
flags=()
while [ "$1" != "--" ]; do flags+=("$1"); shift; done
shift
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
# Bulk memory: a copy of any length is one instruction, which the engine charges as one.
"$clang" --target=wasm32-wasi -mexec-model=reactor -mbulk-memory -O2 -Wall -Werror "${flags[@]}" -I"$here" -o "$work/$name.core.wasm" "$@"
# One world per folder: jco's embed does not choose among several.
rm -rf "$work/$name.wit" && mkdir -p "$work/$name.wit"
package=${world%%/*}
world=${world#*/}
wit="$here/../../../../extensions/wit/$package"
world_file="$wit/$world.wit"
[ -e "$world_file" ] || world_file="$here/worlds/$world.wit"
cp "$wit/host.wit" "$world_file" "$work/$name.wit/"
