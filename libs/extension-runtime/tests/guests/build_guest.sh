#!/usr/bin/env bash
# Builds one test guest: C to a reactor core module with Debian's clang and wasi-libc, then to a
# component with jco's wasm-tools (the version pinned in package-lock.json).
#   build_guest.sh <jco's install folder> <clang> <package>/<world> <output.wasm> <work dir> <extra clang flags...> -- <sources...>
# where <package> is a folder of wit/ (its host.wit and worlds/<world>.wit).
set -euo pipefail
tools=$1 clang=$2 world=$3 output=$4 work=$5
shift 5
flags=()
while [ "$1" != "--" ]; do flags+=("$1"); shift; done
shift
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
name=$(basename "$output" .wasm)
# Bulk memory: a copy of any length is one instruction, which the engine charges as one.
"$clang" --target=wasm32-wasi -mexec-model=reactor -mbulk-memory -O2 -Wall -Werror "${flags[@]}" -I"$here" -o "$work/$name.core.wasm" "$@"
# One world per folder: jco's embed does not choose among several.
rm -rf "$work/$name.wit" && mkdir -p "$work/$name.wit"
package=${world%%/*}
world=${world#*/}
cp "$here/wit/$package/host.wit" "$here/wit/$package/worlds/$world.wit" "$work/$name.wit/"
# Compiled by the baseline compiler only: wasm-tools is 70 MB of WebAssembly that runs for a moment here, and
# optimising it took three quarters of each guest's build.
node --liftoff-only "$here/componentize_guest.mjs" "$tools" "$work/$name.core.wasm" "$work/$name.wit" "$output"
