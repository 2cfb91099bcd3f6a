// The command-line program: one command per run, one JSON envelope on standard output.
#include <malloc.h>

#include "entry.hpp"

int main(int argc, char** argv) {
  // One command per process: memory is taken from the system in large steps and kept until exit.
  // Growing each thread's heap page by page was one system call per page, each of which held up
  // the other threads' page faults (a large snapshot builds its rows on several threads).
  mallopt(M_TOP_PAD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  return orvane::cli::run(argc, argv);
}
