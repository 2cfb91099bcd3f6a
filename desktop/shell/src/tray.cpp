#include "tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cmath>
#include <cstdlib>

#include "orvane/base/try.hpp"

namespace orvane::desktop {
namespace {

constexpr int icon_size = 44;  // 44 × 44 RGBA

struct MenuItem {
  const char* id;
  const char* chinese;
  const char* english;
  std::function<void()> TrayActions::*action;
};

constexpr MenuItem items[] = {
    {"open-main", "打开主窗口", "Open main window", &TrayActions::open_main},
    {"open-settings", "设置", "Settings", &TrayActions::open_settings},
    {"exit-app", "退出", "Quit", &TrayActions::quit},
};

// The tray's picture: a dark rounded square with a light ring, drawn once into a file of its own
// (an indicator names its icon by file).
std::expected<base::TemporaryDirectory, ShellError> write_icon() {
  auto folder = base::TemporaryDirectory::create_sweeping("orvane-tray-");
  if (!folder) return std::unexpected(ShellError(folder.error()));
  const std::string path = folder->path().string();
  GError* error = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, icon_size, icon_size);
  guchar* pixels = gdk_pixbuf_get_pixels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  for (int y = 0; y < icon_size; ++y) {
    for (int x = 0; x < icon_size; ++x) {
      guchar* pixel = pixels + y * stride + x * 4;
      const double dx = x - (icon_size - 1) / 2.0;
      const double dy = y - (icon_size - 1) / 2.0;
      const double distance = std::sqrt(dx * dx + dy * dy);
      const bool ring = distance > 11 && distance < 16;
      pixel[0] = pixel[1] = pixel[2] = ring ? 240 : 40;
      pixel[3] = distance < 21 ? 255 : 0;
    }
  }
  const bool saved = gdk_pixbuf_save(picture, (path + "/orvane-tray.png").c_str(), "png", &error, nullptr);
  g_object_unref(picture);
  if (!saved) {
    std::string text = error != nullptr ? error->message : "the tray icon could not be written";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  return std::move(*folder);
}

}  // namespace

Tray::~Tray() { release(); }

void Tray::release() {
  remove();
  icon_folder_.reset();
}

void* Tray::new_menu(bool english) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(english ? item.english : item.chinese);
    gtk_widget_set_name(entry, item.id);
    auto* action = &(actions_.*item.action);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer chosen) {
                       const auto& run = *static_cast<std::function<void()>*>(chosen);
                       if (run) run();
                     }),
                     action);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    gtk_widget_show(entry);
  }
  return menu;
}

std::expected<void, ShellError> Tray::show(bool english) {
  if (indicator_ != nullptr) return relabel(english);
  if (!icon_folder_) {
    ORVANE_TRY(folder, write_icon());
    icon_folder_.emplace(std::move(*folder));
  }
  const std::string icon_folder = icon_folder_->path().string();
  // Without a tray host the indicator falls back to a status icon, which looks for its icon folder
  // in the icon theme's search path and, when it is not there, reads past the end of that list (a
  // crash at start on a desktop without a tray). The folder is put on the list first, as the
  // indicator itself names it: resolved.
  if (char* resolved = realpath(icon_folder.c_str(), nullptr); resolved != nullptr) {
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), resolved);
    free(resolved);
  }
  AppIndicator* indicator =
      app_indicator_new_with_path("main-tray", "orvane-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                  icon_folder.c_str());
  if (indicator == nullptr) return std::unexpected(std::string("the tray could not be created"));
  app_indicator_set_menu(indicator, GTK_MENU(new_menu(english)));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  indicator_ = indicator;
  return {};
}

std::expected<void, ShellError> Tray::relabel(bool english) {
  if (indicator_ == nullptr) return {};
  app_indicator_set_menu(static_cast<AppIndicator*>(indicator_), GTK_MENU(new_menu(english)));
  return {};
}

void Tray::remove() {
  if (indicator_ == nullptr) return;
  auto* indicator = static_cast<AppIndicator*>(indicator_);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator);
  indicator_ = nullptr;
}

}  // namespace orvane::desktop
