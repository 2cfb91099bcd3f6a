// orvane-desktop: the desktop window over the product's front end.
#include <cstdio>
#include <cstdlib>

#include "orvane/desktop/application.hpp"
#include "orvane/desktop/commands.hpp"
#include "orvane/desktop/generated_context.hpp"

int main(int argc, char** argv) {
  orvane::desktop::RunOptions options;
  options.context = &orvane::desktop::generated::context;
  options.arguments.assign(argv, argv + argc);
  options.add_commands = [](orvane::desktop::CommandTable& table) { orvane::desktop::add_product_commands(table); };
  const int status = orvane::desktop::run(std::move(options));
  // Workers and watchers may still be alive: end without running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
