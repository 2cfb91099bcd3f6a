// The desktop opener of a Linux session: GIO's default handlers and the file manager's D-Bus
// interface, with xdg-open as the fallback program.

#include <gio/gio.h>

#include "orvane/host-services/desktop_opener.hpp"

namespace orvane::host_services {
namespace {

constexpr int show_items_timeout_ms = 5000;

std::string uri_of(const std::string& location) {
  if (g_uri_peek_scheme(location.c_str()) != nullptr) return location;
  GFile* file = g_file_new_for_path(location.c_str());
  char* uri = g_file_get_uri(file);
  std::string result = uri != nullptr ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return result;
}

class SystemDesktopOpener final : public DesktopOpener {
public:
  bool launch_default(const std::string& location) override {
    std::string uri = uri_of(location);
    if (uri.empty()) return false;
    GError* error = nullptr;
    gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return launched != FALSE;
  }

  bool show_item(const std::filesystem::path& item) override {
    std::string uri = uri_of(item.string());
    if (uri.empty()) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
      if (error != nullptr) g_error_free(error);
      return false;
    }
    const char* uris[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, show_items_timeout_ms,
        nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
      if (error != nullptr) g_error_free(error);
      return false;
    }
    g_variant_unref(reply);
    return true;
  }

  std::filesystem::path fallback_program() const override { return "/usr/bin/xdg-open"; }
};

}  // namespace

std::shared_ptr<DesktopOpener> system_desktop_opener() { return std::make_shared<SystemDesktopOpener>(); }

}  // namespace orvane::host_services
