#pragma once
// The program's one run: parse, refuse what lacks its confirmation, settle the data and home
// directories, open the runtime with the progress sink, run the command, print one envelope and
// return the exit status.

#include <string>
#include <variant>
#include <vector>

#include "command_line.hpp"

namespace orvane::cli {

// Reads the raw argument list (the program's name first) into the command to run. A run that
// ends at the command line (help, version, a usage error) has printed what it prints and gives
// its exit status instead.
std::variant<Cli, int> read_command_line(const std::vector<std::string>& arguments);

// What a run does with the command's answer once it is written: frees it (a run in a process
// that goes on, as in tests), or leaves it to the end of the process, which its caller brings
// about at once (the program's `main`).
enum class AnswerMemory { Release, LeaveToExit };

int run(int argc, char** argv, AnswerMemory answer_memory = AnswerMemory::Release);

}  // namespace orvane::cli
