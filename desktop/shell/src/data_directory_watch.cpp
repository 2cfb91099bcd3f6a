/*
 * Watches a directory through GIO and turns bursts of changes to the SQLite database or its
 * write-ahead log into single callbacks. Each relevant event restarts a short quiet timer, and the
 * first one of a burst also starts a longer timer. Whichever fires first clears both and reports
 * the time of the first change. The signal and the timers hold a raw pointer to the state and take
 * no lock, so creation, events and destruction belong on the thread that runs the main loop.
 */
#include "orvane/desktop/data_directory_watch.hpp"

#include <gio/gio.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "orvane/base/file_system.hpp"

namespace orvane::desktop {

namespace {
constexpr std::string_view database_name = "state.sqlite3";
// In write-ahead mode a commit can touch this file alone, so watching only the database would miss
// it until a checkpoint.
constexpr std::string_view log_name = "state.sqlite3-wal";
}  // namespace

struct DataDirectoryWatch::State {
  Changed changed;
  std::chrono::steady_clock::time_point first_change;
  DataDirectoryWatchTimes times;
  GFileMonitor* monitor = nullptr;
  guint quiet_timer = 0;
  guint longest_timer = 0;

  // Both ids are cleared before the callback runs, so the next change starts a fresh burst with
  // its own first_change.
  void report() {
    if (quiet_timer != 0) g_source_remove(quiet_timer);
    if (longest_timer != 0) g_source_remove(longest_timer);
    quiet_timer = 0;
    longest_timer = 0;
    changed(first_change);
  }

  static gboolean on_quiet(gpointer self) {
    auto* state = static_cast<State*>(self);
    state->quiet_timer = 0;  // this source ends by its answer
    state->report();
    return G_SOURCE_REMOVE;
  }
  static gboolean on_longest(gpointer self) {
    auto* state = static_cast<State*>(self);
    // Cleared first, or report() would remove the source that is running now.
    state->longest_timer = 0;
    state->report();
    return G_SOURCE_REMOVE;
  }

  // Say quiet is 200 ms and longest 1000 ms. One change reports after 200 ms. Changes every 100 ms
  // keep pushing the quiet timer back, and the longest timer reports 1000 ms after the first.
  void noticed() {
    if (quiet_timer != 0) g_source_remove(quiet_timer);
    quiet_timer = g_timeout_add(static_cast<guint>(times.quiet.count()), &State::on_quiet, this);
    // A zero id means no burst is open; later changes of the same burst keep its first time and
    // its deadline.
    if (longest_timer == 0) {
      first_change = std::chrono::steady_clock::now();
      longest_timer = g_timeout_add(static_cast<guint>(times.longest.count()), &State::on_longest, this);
    }
  }

  static bool watched_file(GFile* file) {
    // Events that concern one file come with a null second file.
    if (file == nullptr) return false;
    char* name = g_file_get_basename(file);
    const bool watched = name != nullptr && watched_name(name);
    g_free(name);
    return watched;
  }

  // A move names the old file and the new one (a database put in place by a rename).
  static void on_change(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer self) {
    // These events don't tell of new file contents, so they must not start a burst.
    if (event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED || event == G_FILE_MONITOR_EVENT_PRE_UNMOUNT ||
        event == G_FILE_MONITOR_EVENT_UNMOUNTED) {
      return;
    }
    if (watched_file(file) || watched_file(other)) static_cast<State*>(self)->noticed();
  }

  ~State() {
    if (quiet_timer != 0) g_source_remove(quiet_timer);
    if (longest_timer != 0) g_source_remove(longest_timer);
    if (monitor != nullptr) {
      // Disconnected first, because the monitor may outlive this reference and would then call
      // into freed state.
      g_signal_handlers_disconnect_by_data(monitor, this);
      g_file_monitor_cancel(monitor);
      g_object_unref(monitor);
    }
  }
};

bool DataDirectoryWatch::watched_name(std::string_view name) { return name == log_name || name == database_name; }

DatabaseFiles DataDirectoryWatch::database_files(const std::filesystem::path& directory) {
  const auto read = [&](std::string_view name) {
    DatabaseFiles::File file;
    // Flag 0 follows symbolic links, so the values describe the target. A failed lookup returns
    // the File untouched, without an error.
    auto found = base::real_file_system()->fstatat(AT_FDCWD, directory / name, 0);
    if (!found) return file;
    const struct stat& status = *found;
    file.present = true;
    file.inode = status.st_ino;
    file.size = status.st_size;
    // The cast keeps the product in 64 bits: 5 s and 20 ns become 5,000,000,020.
    file.modified_ns = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    return file;
  };
  return {read(database_name), read(log_name)};
}

DataDirectoryWatch::DataDirectoryWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

DataDirectoryWatch::~DataDirectoryWatch() = default;

std::expected<std::unique_ptr<DataDirectoryWatch>, ShellError> DataDirectoryWatch::start(
    const std::filesystem::path& directory, Changed changed, DataDirectoryWatchTimes times) {
  auto state = std::make_unique<State>();
  state->changed = std::move(changed);
  state->times = times;
  GFile* folder = g_file_new_for_path(directory.c_str());
  GError* error = nullptr;
  state->monitor = g_file_monitor_directory(folder, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
  g_object_unref(folder);
  // On this path the state is destroyed with a null monitor, which its destructor skips.
  if (state->monitor == nullptr) {
    std::string message = error != nullptr ? error->message : "the data directory cannot be watched";
    g_clear_error(&error);
    return std::unexpected(std::move(message));
  }
  // Every change is seen at once; the timers above do the gathering.
  g_file_monitor_set_rate_limit(state->monitor, 0);
  // The state's address stays the same when the unique_ptr moves into the watch, so the pointer
  // given here remains valid.
  g_signal_connect(state->monitor, "changed", G_CALLBACK(&State::on_change), state.get());
  return std::unique_ptr<DataDirectoryWatch>(new DataDirectoryWatch(std::move(state)));
}

}  // namespace orvane::desktop
