// The command-line program: one command per run, one JSON envelope on standard output.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "entry.hpp"

int main(int argc, char** argv) {
  // One command per process: memory is taken from the system in large steps and kept until exit.
  // Growing each thread's heap page by page was one system call per page, each of which held up
  // the other threads' page faults (a large snapshot builds its rows on several threads).
  mallopt(M_TOP_PAD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // Blocks of up to 8 MiB (a listing's vector, an answer's text) come from the heap as well, where
  // one freed block is used again, rather than each being mapped afresh: a page the process
  // touches for the first time costs more than the rest of its use.
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitized build ends the ordinary way, so that its leak check still looks at every run.
  return orvane::cli::run(argc, argv);
#else
  // When `run` returns, the answer is written, its threads are joined and the database is closed
  // (or, when the run wrote nothing to it, left as it is): what is left is memory and a connection
  // that holds no transaction, which the system takes back at once. The answer is not freed block
  // by block, and no static destructor runs (they release memory and unload libraries loaded on
  // first use, nothing else).
  const int status = orvane::cli::run(argc, argv, orvane::cli::AnswerMemory::LeaveToExit);
  std::fflush(nullptr);
  std::_Exit(status);
#endif
}
