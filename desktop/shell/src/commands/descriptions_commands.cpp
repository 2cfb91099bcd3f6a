// Descriptions written by agents: translating candidates' descriptions, and the one-sentence
// description of a whole source. Both run as operations that outlive their command and keep
// their result as a draft, which the user edits, confirms or discards; the stored changes are
// announced by the runtime's description event sink, not by these commands.
#include "commands/discovery_support.hpp"

#include <nlohmann/json.hpp>

#include "orvane/agent-contracts/agent_invocation.hpp"
#include "orvane/discovery/description_translation_records.hpp"

namespace orvane::desktop::discovery_commands {
namespace {

using bootstrap::Runtime;
using Json = nlohmann::ordered_json;

// The contracts namespace overloads to_json for operations and overlays, and an overloaded name
// cannot be deduced as the `write` argument of answer. These small named functions each pick one
// overload so they can be passed directly.
Json operation_json(const discovery::contracts::DescriptionTranslationOperation& operation) {
  return discovery::contracts::to_json(operation);
}

// An empty optional becomes JSON null, so a lookup that finds no operation is a successful answer
// and not a rejection.
Json optional_operation_json(const std::optional<discovery::contracts::DescriptionTranslationOperation>& operation) {
  return operation ? operation_json(*operation) : Json(nullptr);
}

// Shared by the save, confirm and discard commands of both groups, which answer the overlay as it
// stands after the change.
Json overlay_json(const discovery::contracts::DescriptionTranslationOverlay& overlay) {
  return discovery::contracts::to_json(overlay);
}

// Gives answer a writer for the plain true or false that the cancel calls return.
Json boolean(bool value) { return Json(value); }

// Reading the agents, polling and cancelling are immediate commands that run on the command
// worker. Starting an operation and changing a draft go to the blocking pool.
void add_translation_commands(CommandTable& table) {
  table.add("description_translation_agents", immediate([](const Arguments&) -> std::expected<RuntimeCall, Rejection> {
              return [](Runtime& runtime) -> Reply {
                // The agents arrive as a plain list with no error to convert, so the reply is
                // built by list_json without going through answer.
                return list_json(runtime.description_translation_agents(),
                                 [](const auto& agent) { return agent_contracts::to_json(agent); });
              };
            }));
  // The caller chooses the operation id and uses the same id later to poll or cancel. The answer
  // is the operation's record as the start call returned it, not the finished translation.
  table.add("start_description_translation",
            blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(operation, arguments.required<std::string>("operationId"));
              // The list is taken as raw JSON first and then checked by string_list, so a single
              // entry that is not a string rejects the command before a runtime is leased.
              ORVANE_TRY(list, arguments.required<nlohmann::json>("itemIds"));
              ORVANE_TRY(items, string_list(arguments, *list, "itemIds"));
              ORVANE_TRY(language, arguments.required<std::string>("targetLanguage"));
              ORVANE_TRY(agent, arguments.required<std::string>("agentId"));
              // The values are captured by copy or move because the returned call runs after this
              // function has ended. A reference to the locals would dangle by then.
              return [operation = *operation, items = std::move(*items), language = *language,
                      agent = *agent](Runtime& runtime) -> Reply {
                return answer(runtime.start_description_translation(operation, items, language, agent), operation_json);
              };
            }));
  // Polling answers null when the runtime has no operation to return for the id, so a caller must
  // handle null as well as a record.
  table.add("description_translation_operation",
            immediate([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(operation, arguments.required<std::string>("operationId"));
              return [operation = *operation](Runtime& runtime) -> Reply {
                return answer(runtime.description_translation_operation(operation), optional_operation_json);
              };
            }));
  // The boolean comes straight from the runtime, while a runtime failure is still a rejection. A
  // false answer and a failed command are therefore different outcomes.
  table.add("cancel_description_translation",
            immediate([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(operation, arguments.required<std::string>("operationId"));
              return [operation = *operation](Runtime& runtime) -> Reply {
                return answer(runtime.cancel_description_translation(operation), boolean);
              };
            }));
  // The revision the caller last saw is required and goes to the runtime as sent. Nothing is
  // compared here, so a mismatch can only surface as the runtime's own result.
  table.add("save_description_translation_draft",
            blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(item, arguments.required<std::string>("itemId"));
              ORVANE_TRY(text, arguments.required<std::string>("text"));
              ORVANE_TRY(revision, arguments.required<std::uint64_t>("expectedRevision"));
              return [item = *item, text = *text, revision = *revision](Runtime& runtime) -> Reply {
                return answer(runtime.save_description_translation_draft(item, text, revision), overlay_json);
              };
            }));
  // No text is sent with a confirmation, only the item and its revision. An edited text has to
  // reach the runtime through the save command first.
  table.add("confirm_description_translation",
            blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(item, arguments.required<std::string>("itemId"));
              ORVANE_TRY(revision, arguments.required<std::uint64_t>("expectedRevision"));
              return [item = *item, revision = *revision](Runtime& runtime) -> Reply {
                return answer(runtime.confirm_description_translation(item, revision), overlay_json);
              };
            }));
  // Discarding answers an overlay just as saving and confirming do, so the caller can replace its
  // copy from the reply in all three cases.
  table.add("discard_description_translation_draft",
            blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(item, arguments.required<std::string>("itemId"));
              ORVANE_TRY(revision, arguments.required<std::uint64_t>("expectedRevision"));
              return [item = *item, revision = *revision](Runtime& runtime) -> Reply {
                return answer(runtime.discard_description_translation_draft(item, revision), overlay_json);
              };
            }));
}

// The same cycle of start, poll, cancel, save, confirm and discard, keyed by a source id instead
// of item ids. Here every command is blocking, including polling and cancelling, which are
// immediate for translations.
void add_source_description_commands(CommandTable& table) {
  table.add("start_source_description", blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(operation, arguments.required<std::string>("operationId"));
              ORVANE_TRY(source, arguments.required<std::string>("sourceId"));
              ORVANE_TRY(language, arguments.required<std::string>("targetLanguage"));
              ORVANE_TRY(agent, arguments.required<std::string>("agentId"));
              // The window always drafts: the user confirms the sentence before it counts.
              return [operation = *operation, source = *source, language = *language,
                      agent = *agent](Runtime& runtime) -> Reply {
                // A source description is tracked with the same operation record as a translation,
                // so the writers above serve both groups. The last argument, false, is what keeps
                // the result a draft.
                return answer(runtime.start_source_description(operation, source, language, agent, false),
                              operation_json);
              };
            }));
  // As with translations, a missing operation is answered with null.
  table.add("source_description_operation",
            blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(operation, arguments.required<std::string>("operationId"));
              return [operation = *operation](Runtime& runtime) -> Reply {
                return answer(runtime.source_description_operation(operation), optional_operation_json);
              };
            }));
  table.add("cancel_source_description", blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(operation, arguments.required<std::string>("operationId"));
              return [operation = *operation](Runtime& runtime) -> Reply {
                return answer(runtime.cancel_source_description(operation), boolean);
              };
            }));
  // Saving for a source differs from saving for an item in two ways: the target language is sent
  // along with the text, and the revision may be left out.
  table.add("save_source_description_draft",
            blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(source, arguments.required<std::string>("sourceId"));
              ORVANE_TRY(text, arguments.required<std::string>("text"));
              ORVANE_TRY(language, arguments.required<std::string>("targetLanguage"));
              // Reading an optional argument gives an expected that holds an optional. The
              // `*revision` in the capture removes only the outer layer, so an absent revision
              // reaches the runtime as an empty optional and not as zero.
              ORVANE_TRY(revision, arguments.optional<std::uint64_t>("expectedRevision"));
              return [source = *source, text = *text, language = *language,
                      revision = *revision](Runtime& runtime) -> Reply {
                return answer(runtime.save_source_description_draft(source, text, language, revision), overlay_json);
              };
            }));
  // The revision is required here, although saving accepts a draft without one. A caller therefore
  // needs the revision from an overlay before it can confirm.
  table.add("confirm_source_description", blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(source, arguments.required<std::string>("sourceId"));
              ORVANE_TRY(revision, arguments.required<std::uint64_t>("expectedRevision"));
              return [source = *source, revision = *revision](Runtime& runtime) -> Reply {
                return answer(runtime.confirm_source_description(source, revision), overlay_json);
              };
            }));
  // Takes the same two arguments as the confirmation and follows the same rule: the revision is
  // mandatory and is passed on unchecked.
  table.add("discard_source_description_draft",
            blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(source, arguments.required<std::string>("sourceId"));
              ORVANE_TRY(revision, arguments.required<std::uint64_t>("expectedRevision"));
              return [source = *source, revision = *revision](Runtime& runtime) -> Reply {
                return answer(runtime.discard_source_description_draft(source, revision), overlay_json);
              };
            }));
}

}  // namespace

// Registers both groups in one call; add_discovery_commands uses it as the single entry point for
// descriptions.
void add_description_commands(CommandTable& table) {
  add_translation_commands(table);
  add_source_description_commands(table);
}

}  // namespace orvane::desktop::discovery_commands
