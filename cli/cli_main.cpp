// The command-line program. Its command tree grows with the back end; for now it only
// reports its version.
#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv) {
  CLI::App app{"Orvane: one library of skills for your coding agents", "orvane"};
  app.set_version_flag("--version", "orvane 0.1.0");
  app.require_subcommand(0);
  CLI11_PARSE(app, argc, argv);
  std::cout << app.help();
  return 0;
}
