// orvane-desktop: the desktop window over the product's front end.
#include <cstdio>
#include <cstdlib>

#include "orvane/desktop/account_commands.hpp"  // account, cloud sync, backups
#include "orvane/desktop/application.hpp"
#include "orvane/desktop/discovery_commands.hpp"
#include "orvane/desktop/generated_context.hpp"
#include "orvane/desktop/library_commands.hpp"  // skills, subagents, extensions
#include "orvane/desktop/settings_commands.hpp"
#include "orvane/desktop/startup_commands.hpp"

int main(int argc, char** argv) {
  orvane::desktop::RunOptions options;
  options.context = &orvane::desktop::generated::context;
  options.arguments.assign(argv, argv + argc);
  options.add_commands = [](orvane::desktop::CommandTable& table) {
    orvane::desktop::add_settings_commands(table);
    orvane::desktop::add_startup_commands(table);
    orvane::desktop::add_discovery_commands(table);  // the Discover page
    orvane::desktop::add_library_commands(table);  // skills, subagents, extensions
    orvane::desktop::add_account_data_commands(table);  // account, cloud sync, backups
  };
  const int status = orvane::desktop::run(std::move(options));
  // Workers and watchers may still be alive: end without running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
