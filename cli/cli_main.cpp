// The command-line program: one command per run, one JSON envelope on standard output.
#include "entry.hpp"

int main(int argc, char** argv) { return orvane::cli::run(argc, argv); }
