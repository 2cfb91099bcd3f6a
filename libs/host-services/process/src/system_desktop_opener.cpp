// The desktop opener of a Linux session: GIO's default handlers and the file manager's D-Bus
// interface, with xdg-open as the fallback program.

#include <gio/gio.h>

#include <optional>

#include "orvane/host-services/desktop_opener.hpp"
#include "orvane/host-services/loaded_library.hpp"

namespace orvane::host_services {
namespace {

// No cancellable is passed to the call, so this limit bounds how long show_item waits for the file
// manager's reply.
constexpr int show_items_timeout_ms = 5000;

// GIO, loaded on the first request to open or show something (see loaded_library.hpp).
struct Gio {
  // decltype takes each signature from the GIO headers without using the function, so the program
  // needs no link to the library.
  decltype(&::g_uri_peek_scheme) uri_peek_scheme;
  decltype(&::g_file_new_for_path) file_new_for_path;
  decltype(&::g_file_get_uri) file_get_uri;
  decltype(&::g_free) free;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_error_free) error_free;
  decltype(&::g_app_info_launch_default_for_uri) app_info_launch_default_for_uri;
  decltype(&::g_bus_get_sync) bus_get_sync;
  decltype(&::g_dbus_connection_call_sync) dbus_connection_call_sync;
  decltype(&::g_variant_new) variant_new;
  decltype(&::g_variant_unref) variant_unref;
};

std::optional<Gio> load_gio() {
  auto opened = LoadedLibrary::open("libgio-2.0.so.0");
  if (!opened) return std::nullopt;
  Gio gio{};
  base::Error failure;
  // The chain stops at the first missing symbol, and an incomplete table is discarded. Whoever
  // holds a Gio can therefore call any of its pointers without checking.
  const bool found = opened->find("g_uri_peek_scheme", gio.uri_peek_scheme, failure) &&
                     opened->find("g_file_new_for_path", gio.file_new_for_path, failure) &&
                     opened->find("g_file_get_uri", gio.file_get_uri, failure) &&
                     opened->find("g_free", gio.free, failure) &&
                     opened->find("g_object_unref", gio.object_unref, failure) &&
                     opened->find("g_error_free", gio.error_free, failure) &&
                     opened->find("g_app_info_launch_default_for_uri", gio.app_info_launch_default_for_uri, failure) &&
                     opened->find("g_bus_get_sync", gio.bus_get_sync, failure) &&
                     opened->find("g_dbus_connection_call_sync", gio.dbus_connection_call_sync, failure) &&
                     opened->find("g_variant_new", gio.variant_new, failure) &&
                     opened->find("g_variant_unref", gio.variant_unref, failure);
  if (!found) return std::nullopt;
  return gio;
}

// None when GIO cannot be loaded: then nothing is opened through it.
const Gio* gio() {
  // Loaded once, even when several threads ask first at the same time. A failure is remembered as
  // well, so loading is not tried again.
  static const std::optional<Gio> loaded = load_gio();
  return loaded ? &*loaded : nullptr;
}

std::string uri_of(const Gio& gio, const std::string& location) {
  if (gio.uri_peek_scheme(location.c_str()) != nullptr) return location;
  GFile* file = gio.file_new_for_path(location.c_str());
  char* uri = gio.file_get_uri(file);
  std::string result = uri != nullptr ? uri : "";
  // The caller owns both the URI string and the GFile. The text has been copied into `result` by
  // now, and g_free accepts null.
  gio.free(uri);
  gio.object_unref(file);
  return result;
}

// Failures are reported as a plain false, which callers answer with a substitute: open_with runs
// fallback_program, and reveal_path opens the parent folder.
class SystemDesktopOpener final : public DesktopOpener {
public:
  bool launch_default(const std::string& location) override {
    const Gio* g = gio();
    if (g == nullptr) return false;
    std::string uri = uri_of(*g, location);
    if (uri.empty()) return false;
    GError* error = nullptr;
    gboolean launched = g->app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error != nullptr) g->error_free(error);
    return launched != FALSE;
  }

  bool show_item(const std::filesystem::path& item) override {
    const Gio* g = gio();
    if (g == nullptr) return false;
    std::string uri = uri_of(*g, item.string());
    if (uri.empty()) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g->bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
      if (error != nullptr) g->error_free(error);
      return false;
    }
    const char* uris[] = {uri.c_str(), nullptr};
    // "^as" takes a null-terminated array of C strings, and the "s" after it one more string.
    // g_variant_new returns a floating reference that the call consumes, so the parameters need no
    // unref here.
    GVariant* reply = g->dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g->variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, show_items_timeout_ms,
        nullptr, &error);
    // Drops only this function's reference to the shared session bus. Doing so before the reply is
    // checked covers both outcomes.
    g->object_unref(bus);
    if (reply == nullptr) {
      if (error != nullptr) g->error_free(error);
      return false;
    }
    // The contents of the reply are not read: getting one at all means the method call succeeded.
    g->variant_unref(reply);
    return true;
  }

  std::filesystem::path fallback_program() const override { return "/usr/bin/xdg-open"; }
};

}  // namespace

// The opener holds no state of its own; every instance would use the one table kept by gio().
std::shared_ptr<DesktopOpener> system_desktop_opener() { return std::make_shared<SystemDesktopOpener>(); }

}  // namespace orvane::host_services
