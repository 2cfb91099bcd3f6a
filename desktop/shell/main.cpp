// orvane-desktop: the desktop window over the product's front end.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "orvane/desktop/application.hpp"
#include "orvane/desktop/commands.hpp"
#include "orvane/desktop/generated_context.hpp"

namespace {

constexpr const char* usage =
    "Usage: orvane-desktop [OPTION]\n"
    "Opens the Orvane window, or shows the one already running.\n"
    "\n"
    "  --login-startup  started by the desktop session at login (the window stays hidden\n"
    "                   when the settings say so)\n"
    "  -h, --help       print this help and exit\n"
    "  -V, --version    print the version and exit\n";

// A request for help or the version is answered without a window; null when there is none.
const char* answered_request(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "-h" || argument == "--help") return "help";
    if (argument == "-V" || argument == "--version") return "version";
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* request = answered_request(argc, argv)) {
    const auto& context = orvane::desktop::generated::context;
    if (std::string_view(request) == "help") {
      std::fputs(usage, stdout);
    } else {
      std::printf("orvane-desktop %.*s\n", static_cast<int>(context.version.size()), context.version.data());
    }
    return 0;
  }
  orvane::desktop::RunOptions options;
  options.context = &orvane::desktop::generated::context;
  options.arguments.assign(argv, argv + argc);
  options.add_commands = [](orvane::desktop::CommandTable& table) { orvane::desktop::add_product_commands(table); };
  const int status = orvane::desktop::run(std::move(options));
  // Workers and watchers may still be alive: end without running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
