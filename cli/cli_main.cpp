// The command-line program. Its command tree grows with the back end; for now it only
// reports its version.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "orvane/base/build_settings.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Orvane: one library of skills for your coding agents", "orvane"};
  app.set_version_flag("--version", "orvane " + std::string(orvane::base::program_version));
  app.require_subcommand(0);
  CLI11_PARSE(app, argc, argv);
  std::cout << app.help();
  return 0;
}
