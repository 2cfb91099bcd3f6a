// The command-line program. Its command tree grows with the back end; for now it only
// reports its version.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "orvane/base/build_settings.hpp"

namespace {

// A command line that does not parse is a usage error: exit status 2 with a one-line hint.
constexpr int usage_error = 2;

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Orvane: one library of skills for your coding agents", "orvane"};
  app.set_version_flag("--version", "orvane " + std::string(orvane::base::program_version));
  app.require_subcommand(0);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);  // --help, --version
    std::cerr << "orvane: " << e.what() << " (see 'orvane --help')\n";
    return usage_error;
  }
  std::cout << app.help();
  return 0;
}
