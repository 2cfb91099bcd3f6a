/*
 * Callers queue work through post(), and the thread started by the constructor runs it one task at
 * a time with the lock released. The WindowActions overrides that keep a record append to public
 * vectors under the same mutex, and tests read those through seen(). The destructor lets the queue
 * run empty before it joins, so whatever a queued task refers to must outlive the window.
 * RecordingEvents is separate: it keeps names and payloads in emission order behind its own mutex.
 */
#pragma once
// A window for command tests: a main thread of its own that runs posted tasks in order, and a
// record of what the commands asked of the window and which events they emitted.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/bootstrap/runtime.hpp"
#include "orvane/desktop/commands.hpp"

namespace orvane::desktop::testing {

class FakeWindow final : public WindowActions {
public:
  FakeWindow() : main_([this] { loop(); }) {}
  ~FakeWindow() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    main_.join();
  }

  bool post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    if (drop_posts) return true;  // accepted, never run
    tasks_.push_back(std::move(task));
    changed_.notify_all();
    return true;
  }
  void record_stage(std::string_view stage) override { remember(stages, std::string(stage)); }
  bool request_exit(int) override { return true; }
  bool report_interface(bool) override { return true; }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_.get_id(); }
  std::expected<void, ShellError> apply_native(const settings_contracts::Preferences& preferences,
                                                bool english) override {
    // Both arguments are recorded before fail_native is looked at, so a refused attempt still
    // shows in the lists.
    remember(applied, preferences);
    remember(menus_english, english);
    if (fail_native) return std::unexpected(std::string("no tray"));
    return {};
  }
  std::expected<void, ShellError> apply_menu_language(bool english) override {
    remember(menus_english, english);
    return {};
  }
  void reveal_window() override { remember(reveals, true); }
  std::expected<void, ShellError> open_uri(std::string_view uri) override {
    remember(opened, std::string(uri));
    return {};
  }

  // Takes the list by reference and copies it only once the lock is held; a copy made by the
  // caller could race with remember().
  template <typename T>
  std::vector<T> seen(const std::vector<T>& list) {
    std::lock_guard lock(mutex_);
    return list;
  }

  bool drop_posts = false;
  bool fail_native = false;
  std::vector<std::string> stages;
  std::vector<settings_contracts::Preferences> applied;
  std::vector<bool> menus_english;
  std::vector<bool> reveals;
  std::vector<std::string> opened;

private:
  template <typename T>
  void remember(std::vector<T>& list, T value) {
    std::lock_guard lock(mutex_);
    list.push_back(std::move(value));
  }
  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // An empty queue here means stopping_ is set. With three tasks still queued at destruction,
      // all three run before this returns.
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The task may call post() or a recording override, and both lock this non-recursive mutex.
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  // Declared last so that the mutex, condition, queue and flag exist before loop() starts using
  // them.
  std::thread main_;
};

class RecordingEvents final : public EventEmitter {
public:
  void emit(std::string_view name, nlohmann::ordered_json payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), std::move(payload));
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, payload] : events_) names.push_back(name);
    return names;
  }

private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

}  // namespace orvane::desktop::testing
