#pragma once
// The program's one run: parse, refuse what lacks its confirmation, settle the data and home
// directories, open the runtime with the progress sink, run the command, print one envelope and
// return the exit status.

namespace orvane::cli {

int run(int argc, char** argv);

}  // namespace orvane::cli
