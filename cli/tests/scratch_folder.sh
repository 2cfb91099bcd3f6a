# Sourced by the command line's shell tests: `scratch_folder` makes a test's work folder, in memory
# where the machine has a writable /dev/shm. Each of the many program runs flushes and removes its
# state files, which on a disk took a quarter of such a test's time.
scratch_folder() {
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    mktemp -d -p /dev/shm orvane-shell-test.XXXXXX
  else
    mktemp -d
  fi
}
