/*
 * Registers the desktop commands for settings, updates, language, product information, feedback
 * and usage events in a CommandTable. A blocking command checks its arguments, and its runtime
 * where it needs one, before it returns a BlockingStep; the slower work sits in the step's run
 * function, and an optional after function turns the reply into events or window changes. Inline
 * commands return their reply directly. Handlers share the DesktopState: its host hands out the
 * runtime, which initialize_settings prepares and the others only lease, and its preferences are
 * read and written through with(), whose result must be checked before use.
 */
#include "orvane/desktop/settings_commands.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/desktop/native_desktop.hpp"
#include "orvane/settings-contracts/settings_json.hpp"

namespace orvane::desktop {
namespace {

using settings_contracts::SettingsError;

// The opened runtime for a command that needs one ("runtime_initializing" before).
std::expected<std::shared_ptr<HostedRuntime>, Rejection> opened_runtime(const DesktopState& state) {
  ORVANE_TRY(lease, state.host->lease());
  // A lease can succeed while its runtime is still null. Checking that here lets callers write
  // runtime()-> without a test of their own.
  if ((*lease)->runtime() == nullptr) return std::unexpected(Rejection(ApiError::simple("internal", "no runtime")));
  // The shared pointer is handed on so that a step can capture it and keep the hosted runtime
  // alive until its work is done.
  return *lease;
}

// Turns a runtime result into a reply: a SettingsError becomes an ApiError, a value goes through
// the to_json overload for T.
template <typename T>
Reply settings_answer(const std::expected<T, SettingsError>& result) {
  if (!result) return rejected(ApiError::from_settings(result.error()));
  return settings_contracts::to_json(*result);
}

std::expected<bool, ApiError> menus_in_english(DesktopState& state) {
  // Takes a copy of the whole published value, so preferences and resolved language belong to the
  // same moment and are used after with() has returned.
  auto copy = state.preferences.with([](PublishedPreferences& published) { return published; });
  if (!copy) return std::unexpected(ApiError::simple("internal", "operation state lock is poisoned"));
  return maintenance::menu_in_english(copy->preferences.language, copy->language);
}

// On the main thread: a report for the published revision relabels the menus and is kept.
Reply sync_language(DesktopState& state, WindowActions& window, maintenance::ResolvedLanguage reported,
                    std::uint64_t revision) {
  auto copy = state.preferences.with([](PublishedPreferences& published) { return published.preferences; });
  if (!copy) return rejected(ApiError::simple("internal", "operation state lock is poisoned"));
  // The match must be exact. If revision 8 is published when a report for revision 7 arrives, the
  // reply is still a success, but neither the menus nor the stored language change.
  if (copy->revision != revision) return null_answer();
  // Relabelling comes before storing: when the menus refuse the language, the previous one stays
  // published and menus_in_english keeps working from it.
  if (!window.apply_menu_language(maintenance::menu_in_english(copy->language, reported))) {
    return rejected(ApiError::simple("settings_system_unavailable", "menu unavailable"));
  }
  auto stored = state.preferences.with([&](PublishedPreferences& published) { published.language = reported; });
  if (!stored) return rejected(ApiError::simple("internal", "operation state lock is poisoned"));
  return null_answer();
}

// A usage event's parameters are flat: texts, numbers and booleans.
bool flat_parameters(const nlohmann::json& params) {
  // {"count": 3, "first": true} passes, and so does an empty object; {"count": null} or {"list":
  // [1]} fails, because null, arrays and nested objects are refused.
  if (!params.is_object()) return false;
  for (const auto& [key, value] : params.items()) {
    if (!value.is_string() && !value.is_number() && !value.is_boolean()) return false;
  }
  return true;
}

void add_runtime_opening(CommandTable& table) {
  table.add("initialize_settings", BlockingCommand([](CommandContext& context, const Arguments&)
                                                       -> std::expected<BlockingStep, Rejection> {
    // Set while the command is accepted, before the step runs, so it stays true even when
    // preparing the runtime fails.
    context.state.initialization_started.store(true);
    DesktopState& state = context.state;
    WindowActions& window = context.window;
    BlockingStep step;
    step.run = [&state, &window]() -> Reply {
      // This command uses prepare() where the others go through lease(), since it is the one that
      // opens the runtime they depend on.
      ORVANE_TRY(prepared, state.host->prepare());
      auto* runtime = (*prepared)->runtime();
      if (runtime == nullptr) return rejected(ApiError::simple("internal", "initialization failed"));
      NativeDesktop platform(state, window);
      return settings_answer(runtime->initialize_settings(platform));
    };
    step.join_failure = ApiError::simple("internal", "initialization failed");
    // The window is shown on any failure, so that the front end's start-up error can be seen.
    step.after = [&state, &window](const Reply& reply, EventEmitter&) {
      if (reply) {
        window.record_stage("runtime_ready");
        return;
      }
      window.record_stage("failed");
      // Set here only on failure; the successful path has already returned after recording its
      // stage.
      state.interface_settled.store(true);
      // The posted task holds a reference to the window, so the window must still exist when the
      // task runs.
      window.post([&window] { window.reveal_window(); });
    };
    return step;
  }));
}

void add_settings_reads(CommandTable& table) {
  table.add("settings_snapshot", BlockingCommand([](CommandContext& context, const Arguments&)
                                                     -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(runtime, opened_runtime(context.state));
    BlockingStep step;
    // Captures the runtime by value and the state and window by reference: both of these must
    // outlive the step.
    step.run = [runtime = *runtime, &state = context.state, &window = context.window]() -> Reply {
      NativeDesktop platform(state, window);
      return settings_answer(runtime->runtime()->settings_snapshot(platform));
    };
    return step;
  }));
  table.add("change_setting", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                  -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(value, arguments.required<nlohmann::json>("change"));
    // The change is parsed before the runtime is asked for, so a malformed argument is reported
    // even while the runtime is not open yet.
    ORVANE_TRY(change, arguments.read("change", settings_contracts::settings_change_from_json(*value)));
    ORVANE_TRY(runtime, opened_runtime(context.state));
    BlockingStep step;
    step.run = [runtime = *runtime, change = *change, &state = context.state, &window = context.window]() -> Reply {
      NativeDesktop platform(state, window);
      auto changed = runtime->runtime()->change_setting(change, platform);
      // A save refused because the data directory cannot be written says where and why.
      if (!changed && changed.error() == SettingsError::save_failed())
        if (auto writable = runtime->runtime()->writable(); !writable)
          return rejected(ApiError::from_runtime(writable.error()));
      // Also reached by a failed save when the directory turns out to be writable; the plain
      // settings error is then the answer.
      return settings_answer(changed);
    };
    step.after = [](const Reply& reply, EventEmitter& events) {
      // Only a successful change invalidates the settings; a rejected one emits nothing.
      if (reply) events.invalidate(event::settings_invalidated);
    };
    return step;
  }));
  table.add("check_updates", BlockingCommand([](CommandContext& context, const Arguments&)
                                                 -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(runtime, opened_runtime(context.state));
    BlockingStep step;
    step.run = [runtime = *runtime, &state = context.state]() -> Reply {
      HttpUpdateSource source(state.settings.update);
      auto checked = runtime->runtime()->check_updates(state.settings.version, source);
      // Whatever made the check fail, the page receives this one code and message.
      if (!checked) return rejected(ApiError::simple("update_check_failed", "update_check_failed"));
      return settings::to_json(*checked);
    };
    step.join_failure = ApiError::simple("update_check_failed", "update task failed");
    return step;
  }));
  table.add("desktop_presentation_context", InlineCommand{[](CommandContext& context, const Arguments&) -> Reply {
    ORVANE_TRY(runtime, opened_runtime(context.state));
    return bootstrap::to_json((*runtime)->runtime()->desktop_presentation_context());
  }});
}

void add_application_commands(CommandTable& table) {
  table.add("sync_desktop_language", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                         -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(text, arguments.required<std::string>("language"));
    const auto language = maintenance::parse_resolved_language(*text);
    if (!language) {
      return std::unexpected(
          Rejection(arguments.failure("language", "unknown variant `" + *text + "`, expected `zh-CN` or `en`")));
    }
    ORVANE_TRY(revision, arguments.required<std::uint64_t>("revision"));
    BlockingStep step;
    step.run = [&state = context.state, &window = context.window, language = *language,
                revision = *revision]() -> Reply {
      // Two layers of result: the outer one says whether the call reached the main thread, the
      // inner one is the reply of sync_language. A stale revision is therefore an outer success
      // holding a null answer.
      auto done = run_on_main_thread<Reply>(
          window, [&state, &window, language, revision] { return sync_language(state, window, language, revision); });
      if (!done) return rejected(ApiError::simple("settings_system_unavailable", "dispatch failed"));
      return *done;
    };
    step.join_failure = ApiError::simple("settings_system_unavailable", "worker failed");
    return step;
  }));
  table.add("product_information", BlockingCommand([](CommandContext& context, const Arguments&)
                                                       -> std::expected<BlockingStep, Rejection> {
    BlockingStep step;
    step.run = [&settings = context.state.settings]() -> Reply {
      auto information = maintenance::product_information(settings.product_name, settings.version,
                                                          settings.product.identity_document);
      if (!information) return rejected(information.error());
      return *information;
    };
    return step;
  }));
  table.add("open_maintenance", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                    -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(target, arguments.required<std::string>("target"));
    // The comparison is exact and case-sensitive, and a refusal comes before any step is created.
    if (*target != "feedback") {
      return std::unexpected(
          Rejection(arguments.failure("target", "unknown variant `" + *target + "`, expected `feedback`")));
    }
    BlockingStep step;
    step.run = [&state = context.state, &window = context.window]() -> Reply {
      const auto& settings = state.settings;
      auto feedback = maintenance::feedback_target(settings.product.identity_document);
      if (!feedback) return rejected(feedback.error());
      auto english = menus_in_english(state);
      if (!english) return rejected(english.error());
      // The outer result was checked above for a failed read; this tests the optional inside it,
      // which is empty when no feedback target is configured. Only after both tests is the double
      // dereference below valid.
      if (!*feedback) return rejected(ApiError::simple("maintenance_unavailable", "not configured"));
      auto link = maintenance::feedback_mailto(**feedback, settings.product.support_mail, *english,
                                               settings.product_name, settings.version, "Linux");
      if (!link) return rejected(ApiError::simple("maintenance_unavailable", "not configured"));
      auto opened = window.open_uri(*link);
      if (!opened) {
        // The message repeats the opener's own text, and the original error is attached as the
        // cause.
        return rejected(base::caused_by(ApiError::simple("maintenance_open_failed", opened.error().message()), opened.error()));
      }
      return null_answer();
    };
    return step;
  }));
  table.add("open_update_website", InlineCommand{[](CommandContext& context, const Arguments&) -> Reply {
    // The slash is added here, so website_origin is expected to come without one at its end.
    auto opened = context.window.open_uri(context.state.settings.product.website_origin + "/");
    if (!opened) {
      return rejected(base::caused_by(ApiError::simple("maintenance_open_failed", opened.error().message()), opened.error()));
    }
    return null_answer();
  }});
  // Sent only while the saved consent is "granted"; the front end holds the prompt's own event
  // until the choice is made.
  table.add("record_usage_event", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                      -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(name, arguments.required<std::string>("name"));
    ORVANE_TRY(params, arguments.required<nlohmann::json>("params"));
    if (!flat_parameters(*params)) {
      return std::unexpected(Rejection(arguments.failure("params", "expected an object of texts, numbers and booleans")));
    }
    BlockingStep step;
    // The event is built now because the step outlives the parsed arguments. Two pairs that each
    // start with a string make nlohmann::json build an object, such as {"name": "opened",
    // "params": {"count": 3}}, not an array.
    step.run = [&state = context.state, event = nlohmann::json{{"name", *name}, {"params", *params}}]() -> Reply {
      // Consent is read when the step runs, so a choice changed after the command was accepted
      // still counts.
      const auto consent = state.preferences.with(
          [](PublishedPreferences& published) { return published.preferences.analytics_consent; });
      // A failed read of the preferences counts as no consent, and nothing is sent.
      if (consent && *consent == settings_contracts::AnalyticsConsent::Granted) send_usage_event(state.settings.usage, event);
      // The answer is the same whether the event was sent or skipped, so the page cannot tell the
      // two apart.
      return null_answer();
    };
    return step;
  }));
}

}  // namespace

// The single entry point of these commands. The three groups register distinct names and do not
// depend on each other's order.
void add_settings_commands(CommandTable& table) {
  add_runtime_opening(table);
  add_settings_reads(table);
  add_application_commands(table);
}

}  // namespace orvane::desktop
