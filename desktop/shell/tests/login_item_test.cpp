// The login item is a real autostart entry; GIO's own launcher runs its Exec line.
#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/desktop/login_item.hpp"

namespace orvane::desktop {
namespace {

// A file that does not exist reads as an empty string, because the failed stream adds nothing to
// the buffer. The polling loop below relies on this while the program has not yet written its
// output.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LoginItemTest, TheEntryLaunchesAProgramWhosePathNeedsQuoting) {
  const base::TemporaryDirectory folder = base::testing::temporary_directory("login-item-");
  const auto root = folder.path();
  // A program in a folder whose name holds spaces, quotes, a dollar sign and a backslash.
  const auto bin = root / "my apps \"x\" $HOME \\ 'y'";
  std::filesystem::create_directories(bin);
  const auto program = bin / "orvane-desktop";
  const auto arguments_file = root / "arguments";
  // The script writes one argument per line. Its output path sits in single quotes and lies under
  // root, outside the oddly named folder, so the quotes in that name cannot break the script. The
  // temporary stream closes at the end of the statement, so the script is complete before it is
  // made executable and launched.
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << arguments_file.string() << "'\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  const auto config = root / "config";
  // The lookup answers just the configuration folder, which keeps the entry inside the temporary
  // folder and out of the user's real autostart.
  auto item = LoginItem::for_user(
      [&](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_CONFIG_HOME") return config.string();
        return std::nullopt;
      },
      "app.orvane.test", program);
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->entry(), config / "autostart" / "app.orvane.test.desktop");
  EXPECT_EQ(item->enabled(), false);
  ASSERT_TRUE(item->set_enabled(true).has_value());
  EXPECT_EQ(item->enabled(), true);

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(item->entry().c_str());
  ASSERT_NE(info, nullptr) << read_text(item->entry());
  GError* error = nullptr;
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
  g_object_unref(info);
  // Launching returns before the program has finished, so this polls for up to 1000 x 10 ms, about
  // ten seconds. It waits for text rather than for the file, since the shell creates the file
  // before printf fills it.
  for (int i = 0; i < 1000 && read_text(arguments_file).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // An exact match shows that the quoted path stayed one word and that a single argument followed
  // it.
  EXPECT_EQ(read_text(arguments_file), "--login-startup\n");

  ASSERT_TRUE(item->set_enabled(false).has_value());
  EXPECT_EQ(item->enabled(), false);
  EXPECT_FALSE(std::filesystem::exists(item->entry()));
}

TEST(LoginItemTest, WithoutAConfigurationFolderThereIsNoItem) {
  const auto nothing = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_FALSE(LoginItem::for_user(nothing, "app.orvane.test", "/usr/bin/true").has_value());
  // A relative HOME counts as no folder at all.
  const auto relative = [](std::string_view name) -> std::optional<std::string> {
    return name == "HOME" ? std::optional<std::string>("home") : std::nullopt;
  };
  EXPECT_FALSE(LoginItem::for_user(relative, "app.orvane.test", "/usr/bin/true").has_value());
}

}  // namespace
}  // namespace orvane::desktop
