#include "output.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "account_execution.hpp"
#include "orvane/base/build_settings.hpp"
#include "orvane/base/utf8.hpp"

namespace orvane::cli {
namespace {

using nlohmann::ordered_json;

std::string printable(const std::string& text) {
  return base::is_valid_utf8(text) ? text : base::to_valid_utf8(text);
}

// Writes one envelope and a line feed on standard output. A value the writer refuses ends the
// program at once, with nothing on standard output.
void print_envelope(const ordered_json& envelope, bool pretty) {
  std::string text;
  try {
    text = pretty ? envelope.dump(2) : envelope.dump();
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "failed to serialize CLI response: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(exit_failed);
  }
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

ordered_json envelope_head(bool ok) {
  ordered_json envelope = ordered_json::object();
  envelope["ok"] = ok;
  envelope["version"] = std::string(base::program_version);
  return envelope;
}

}  // namespace

ErrorBody ErrorBody::from(const bootstrap::PublicRuntimeError& error) {
  return ErrorBody{.code = error.code,
                   .message = error.message,
                   .detail = error.detail,
                   .field = error.field,
                   .retryable = error.retryable,
                   .operation_id = error.operation_id,
                   .progress = error.progress,
                   .conflict = error.conflict,
                   .blocked_agent_ids = error.blocked_agent_ids,
                   .protection = error.protection,
                   .history_restore = error.history_restore};
}

ordered_json to_json(const ErrorBody& body) {
  ordered_json value = ordered_json::object();
  if (body.history_restore) value["history_restore"] = sync_contracts::to_json(*body.history_restore);
  if (body.protection) value["protection"] = sync_contracts::to_json(*body.protection);
  value["code"] = printable(body.code);
  value["message"] = printable(body.message);
  if (body.detail) value["detail"] = printable(*body.detail);
  if (body.field) value["field"] = printable(*body.field);
  value["retryable"] = body.retryable;
  if (body.operation_id) value["operation_id"] = printable(*body.operation_id);
  if (body.progress) value["progress"] = sources::to_json(*body.progress);
  if (body.conflict) value["conflict"] = sources::to_json(*body.conflict);
  if (!body.blocked_agent_ids.empty()) value["blocked_agent_ids"] = body.blocked_agent_ids;
  return value;
}

nlohmann::json value(const ordered_json& record) {
  switch (record.type()) {
    case ordered_json::value_t::object: {
      nlohmann::json object = nlohmann::json::object();
      for (const auto& [key, member] : record.items()) object[printable(key)] = value(member);
      return object;
    }
    case ordered_json::value_t::array: {
      nlohmann::json array = nlohmann::json::array();
      for (const auto& element : record) array.push_back(value(element));
      return array;
    }
    case ordered_json::value_t::string:
      return printable(record.get_ref<const std::string&>());
    default:
      return nlohmann::json(record);
  }
}

CommandResult value(const std::expected<ordered_json, base::Error>& record) {
  if (!record) return std::unexpected(CommandError::invalid_arguments(std::string(record.error().message())));
  return value(*record);
}

void render_error_body(const ErrorBody& body, bool pretty) {
  ordered_json envelope = envelope_head(false);
  envelope["error"] = to_json(body);
  print_envelope(envelope, pretty);
}

int render_error(std::string code, std::string message, int exit_status, bool pretty) {
  ErrorBody body;
  body.code = std::move(code);
  body.message = std::move(message);
  render_error_body(body, pretty);
  return exit_status;
}

int render_command_result(const CommandResult& result, bool pretty) {
  if (result) {
    ordered_json envelope = envelope_head(true);
    envelope["data"] = *result;
    print_envelope(envelope, pretty);
    return exit_success;
  }
  if (const auto* invalid = std::get_if<CommandError::InvalidArguments>(&result.error().value))
    return render_error("invalid_arguments", invalid->message, exit_usage, pretty);
  if (const auto* translation = std::get_if<CommandError::Translation>(&result.error().value)) {
    ErrorBody body;
    body.code = translation->cancelled ? "translation_cancelled" : "translation_failed";
    body.message = body.code;
    body.retryable = !translation->cancelled;
    body.operation_id = translation->operation_id;
    render_error_body(body, pretty);
    return translation->cancelled ? exit_cancelled : exit_retry_later;
  }
  if (const auto* failure = std::get_if<CommandError::Account>(&result.error().value))
    return account::render_error(failure->error, pretty);
  const auto public_error = std::get<bootstrap::RuntimeError>(result.error().value).public_error();
  render_error_body(ErrorBody::from(public_error), pretty);
  return public_error.exit_status;
}

}  // namespace orvane::cli
