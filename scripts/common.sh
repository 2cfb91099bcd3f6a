# Shared by ./test, ./orvane and bench/run.

# What a cold ./test build takes on a 2-core machine with an empty ccache (measured; see CONTRIBUTING.md).
cold_build_minutes=11

# The packages of debian-packages.txt that are not installed yet.
missing_packages() {
  local pkg
  for pkg in $(grep -v -E '^\s*(#|$)' debian-packages.txt); do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || echo "$pkg"
  done
}

# Installs the given packages, waiting for another program's hold on the package manager's lock.
install_packages() {
  [ $# -eq 0 ] && return 0
  local sudo="" attempt
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  local wait_for_lock=(-o DPkg::Lock::Timeout=600)
  # The package lists' lock is not covered by the timeout above: retry while another update holds it.
  for attempt in $(seq 1 60); do
    $sudo apt-get "${wait_for_lock[@]}" update -qq && break
    [ "$attempt" -eq 60 ] && return 1
    echo "waiting for the package manager (another program holds its lock)..."
    sleep 10
  done
  DEBIAN_FRONTEND=noninteractive $sudo apt-get "${wait_for_lock[@]}" install -y -qq --no-install-recommends "$@" >/dev/null
}

# Installs the packages of debian-packages.txt that are not installed yet; quick when all are.
install_missing_packages() {
  local missing
  missing=$(missing_packages)
  [ -z "$missing" ] && return 0
  echo "installing Debian packages:" $missing
  # shellcheck disable=SC2086
  install_packages $missing
}

# The major version of the node on PATH, or 0 when there is none.
node_major() {
  local version
  version=$(node --version 2>/dev/null) || { echo 0; return; }
  version=${version#v}
  echo "${version%%.*}"
}

# The front end's tool chain needs Node.js 20 or later; Debian 12 ships 18. When the node on PATH is older
# (or missing), Debian's nodejs and npm are installed and npm then installs Node.js 20 from the npm registry
# into /usr/local, which comes first on PATH.
ensure_node() {
  [ "$(node_major)" -ge 20 ] && return 0
  command -v npm >/dev/null || install_packages nodejs npm
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing Node.js 20 from the npm registry (the front end needs it)"
  $sudo npm install --global --no-fund --no-audit --loglevel=error node@20 >/dev/null
  hash -r
  [ "$(node_major)" -ge 20 ] || { echo "Node.js 20 or later is needed; found: $(node --version 2>&1)" >&2; return 1; }
}

# Node.js from the npm registry trusts only the certificates built into it; the system's store may hold more
# (an organisation's own authority, behind which the npm registry is reached). npm and the front end's tools
# started from here trust both.
if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -r /etc/ssl/certs/ca-certificates.crt ]; then
  export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
fi

# The options of the release folders: build/release (./orvane, ./orvane-desktop, scripts/build-release) and
# build/bench (bench/run). Unity batches: a cold build of both programs took 11.3 CPU-minutes instead of 45.5
# with each source on its own (one optimised copy of the inline code each batch uses, not one per source).
# scripts/check-own-includes checks that each source still compiles on its own; the batches hold each target's
# sources in reverse order, so that their first sources, which compile alone, are others than ./test's.
release_options=(-DCMAKE_BUILD_TYPE=Release -DORVANE_UNITY_BUILD=ON -DORVANE_UNITY_REVERSED=ON)

# How many compile and test jobs run at once: ORVANE_JOBS, else one per core.
build_jobs() {
  echo "${ORVANE_JOBS:-$(nproc)}"
}

# Configures a build directory with Ninja once; later runs let the build regenerate itself.
configure_build() {
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@"
  fi
}

# Runs a command with its output held back, showing it only when the command fails.
quietly() {
  local log status=0
  log=$(mktemp)
  "$@" >"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || cat "$log" >&2
  rm -f "$log"
  return "$status"
}

# True when no file of the source tree (build folders and git's own files aside) changed after the stamp:
# a few milliseconds, where asking the build tool costs half a second.
tree_unchanged_since() {
  local stamp=$1 root=$2
  [ -f "$stamp" ] || return 1
  [ -z "$(find "$root" \( -path "$root/build" -o -path "$root/.git" -o -name node_modules \) -prune \
             -o -newer "$stamp" -print -quit 2>/dev/null)" ]
}

# Builds a target of a build folder quietly (output only on failure) and notes when it was current.
# A file changed during the build is newer than the stamp, so the next call builds again.
build_quietly() {
  local dir=$1 target=$2; shift 2
  mkdir -p "$dir"
  (
    flock 9
    touch "$dir/.built.next"
    quietly configure_build "$dir" "$@" &&
      quietly cmake --build "$dir" --target "$target" -j "$(build_jobs)" &&
      mv "$dir/.built.next" "$dir/.built-$target"
  ) 9>"$dir/.build-lock"
}
