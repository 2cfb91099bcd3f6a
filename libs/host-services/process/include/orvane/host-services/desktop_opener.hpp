#pragma once
// The desktop's handlers for addresses and folders, behind a small port so that tests never
// open a browser or a file manager. HostProcess's open and reveal operations decide what to
// open; the opener only hands it over.

#include <filesystem>
#include <memory>
#include <string>

namespace orvane::host_services {

class DesktopOpener {
public:
  virtual ~DesktopOpener() = default;

  // Hands a location (an http(s) address or an absolute path) to the desktop's default handler.
  // False when no handler took it; the caller then runs fallback_program.
  virtual bool launch_default(const std::string& location) = 0;
  // Asks the file manager to show the item (an absolute path) selected in its folder.
  // False when no file manager answered; the caller then opens the parent folder.
  virtual bool show_item(const std::filesystem::path& item) = 0;
  // The program run with the location as its only argument when launching failed.
  virtual std::filesystem::path fallback_program() const = 0;
};

// GIO's g_app_info_launch_default_for_uri, D-Bus org.freedesktop.FileManager1.ShowItems, and
// /usr/bin/xdg-open.
std::shared_ptr<DesktopOpener> system_desktop_opener();

}  // namespace orvane::host_services
