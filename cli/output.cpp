#include "output.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "account_execution.hpp"
#include "orvane/base/build_settings.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/bootstrap/public_messages.hpp"
#include "orvane/bootstrap/public_runtime_error.hpp"
#include "sorted_writer.hpp"

namespace orvane::cli {
namespace {

using nlohmann::ordered_json;

std::string printable(const std::string& text) {
  return base::is_valid_utf8(text) ? text : base::to_valid_utf8(text);
}

// Writes the texts one after another on standard output, a thousand to a system call: a
// snapshot's rows are a thousand texts of a kilobyte, and the stream would pass them on in pieces
// of its buffer's size. False when standard output did not take them all.
bool write_in_order(const std::vector<std::string_view>& texts) {
  std::vector<iovec> pending;
  pending.reserve(texts.size());
  for (std::string_view text : texts)
    if (!text.empty()) pending.push_back({const_cast<char*>(text.data()), text.size()});
  std::size_t at = 0;
  while (at < pending.size()) {
    const auto count = static_cast<int>(std::min<std::size_t>(pending.size() - at, IOV_MAX));
    ssize_t written = ::writev(STDOUT_FILENO, pending.data() + at, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Past what was taken, the first text maybe only in part.
    for (auto left = static_cast<std::size_t>(written); left > 0;) {
      if (left >= pending[at].iov_len) {
        left -= pending[at].iov_len;
        ++at;
      } else {
        pending[at].iov_base = static_cast<char*>(pending[at].iov_base) + left;
        pending[at].iov_len -= left;
        left = 0;
      }
    }
  }
  return true;
}

// Writes one envelope and a line feed on standard output; `data`, when given, is its last member
// "data". The compact form writes the data's own text in place rather than converting a large
// answer into an envelope value first; the bytes are the same. A value the writer refuses ends
// the program at once, with nothing on standard output. False when standard output did not take
// the whole envelope (a full disk, a closed pipe): the caller then must not report success.
bool print_envelope(ordered_json envelope, bool pretty, const Answer* data = nullptr) {
  std::string text;
  try {
    if (pretty) {
      if (data != nullptr) envelope["data"] = data->printed();
      text = envelope.dump(2);
    } else {
      text = envelope.dump();
      if (const auto* compact = data != nullptr ? data->compact_parts() : nullptr) {
        // A large written answer goes out as it is, not copied into the envelope's text first.
        text.pop_back();
        text += R"(,"data":)";
        std::vector<std::string_view> texts;
        texts.reserve(compact->size() + 2);
        texts.emplace_back(text);
        texts.insert(texts.end(), compact->begin(), compact->end());
        texts.emplace_back("}\n");
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 && write_in_order(texts);
      }
      if (data != nullptr) {
        text.pop_back();
        text += R"(,"data":)";
        data->append_compact(text);
        text.push_back('}');
      }
    }
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "failed to serialize CLI response: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(exit_failed);
  }
  text.push_back('\n');
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && written && std::ferror(stdout) == 0;
}

ordered_json envelope_head(bool ok) {
  ordered_json envelope = ordered_json::object();
  envelope["ok"] = ok;
  envelope["version"] = std::string(base::program_version);
  return envelope;
}

}  // namespace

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

nlohmann::json value(ordered_json&& record) {
  switch (record.type()) {
    case ordered_json::value_t::object: {
      nlohmann::json object = nlohmann::json::object();
      for (auto member = record.begin(); member != record.end(); ++member)
        object[printable(member.key())] = value(std::move(member.value()));
      return object;
    }
    case ordered_json::value_t::array: {
      nlohmann::json array = nlohmann::json::array();
      array.get_ref<nlohmann::json::array_t&>().reserve(record.size());
      for (auto& element : record) array.push_back(value(std::move(element)));
      return array;
    }
    case ordered_json::value_t::string: {
      auto& text = record.get_ref<std::string&>();
      if (base::is_valid_utf8(text)) return std::move(text);
      return base::to_valid_utf8(text);
    }
    default:
      return nlohmann::json(record);
  }
}

Answer::Answer(nlohmann::json printed) : printed_(std::move(printed)) {}

Answer Answer::of_record(ordered_json record) {
  Answer answer(nlohmann::json(nullptr));
  answer.record_ = std::move(record);
  return answer;
}

Answer Answer::of_compact_text(std::string text) {
  std::vector<std::string> parts;
  parts.push_back(std::move(text));
  return of_compact_parts(std::move(parts));
}

Answer Answer::of_compact_parts(std::vector<std::string> parts) {
  Answer answer(nlohmann::json(nullptr));
  answer.compact_ = std::move(parts);
  return answer;
}

Answer Answer::keeping(std::shared_ptr<const void> source) && {
  source_ = std::move(source);
  return std::move(*this);
}

nlohmann::json Answer::printed() const {
  if (compact_) {
    std::string text;
    append_compact(text);
    return nlohmann::json::parse(text);
  }
  return record_ ? value(**record_) : *printed_;
}

void Answer::append_compact(std::string& out) const {
  if (compact_) {
    for (const std::string& part : *compact_) out += part;
    return;
  }
  if (record_) return append_sorted_compact(**record_, out);
  out += printed_->dump();
}

CommandResult value(const std::expected<ordered_json, base::Error>& record) {
  if (!record) {
    return std::unexpected(
        base::caused_by(CommandError::invalid_arguments(std::string(record.error().message())), record.error()));
  }
  return Answer::of_record(*record);
}

CommandResult value(std::expected<ordered_json, base::Error>&& record) {
  if (!record) {
    return std::unexpected(
        base::caused_by(CommandError::invalid_arguments(std::string(record.error().message())), record.error()));
  }
  return Answer::of_record(std::move(*record));
}

bool render_error_body(bootstrap::PublicError body, bool pretty) {
  ordered_json envelope = envelope_head(false);
  envelope["error"] = to_json(std::move(body).with_texts(printable));
  return print_envelope(std::move(envelope), pretty);
}

int render_error(std::string code, std::string message, int exit_status, bool pretty) {
  if (!render_error_body(bootstrap::PublicError(std::move(code), std::move(message)), pretty)) return exit_failed;
  return exit_status;
}

int render_command_result(const CommandResult& result, bool pretty) {
  if (result) return print_envelope(envelope_head(true), pretty, &*result) ? exit_success : exit_failed;
  if (const auto* invalid = std::get_if<CommandError::InvalidArguments>(&result.error().value)) {
    bootstrap::PublicError body("invalid_arguments", invalid->message);
    if (!invalid->detail.empty()) body.details_mut().detail = invalid->detail;
    return render_error_body(std::move(body), pretty) ? exit_usage : exit_failed;
  }
  if (const auto* translation = std::get_if<CommandError::Translation>(&result.error().value)) {
    const std::string code = translation->cancelled ? "translation_cancelled" : "translation_failed";
    bootstrap::PublicError body(code, code, !translation->cancelled);
    body.details_mut().operation_id = translation->operation_id;
    if (!translation->detail.empty()) body.details_mut().detail = translation->detail;
    if (!render_error_body(std::move(body), pretty)) return exit_failed;
    return translation->cancelled ? exit_cancelled : exit_retry_later;
  }
  if (const auto* batch = std::get_if<CommandError::BatchFailed>(&result.error().value)) {
    ordered_json envelope = envelope_head(false);
    envelope["error"] = to_json(bootstrap::PublicError(batch->error).with_texts(printable));
    envelope["error"]["failed"] = *batch->failed;
    return print_envelope(std::move(envelope), pretty) ? batch->exit_status : exit_failed;
  }
  if (const auto* failure = std::get_if<CommandError::Account>(&result.error().value))
    return account::render_error(failure->error, pretty);
  auto public_error = std::get<bootstrap::RuntimeError>(result.error().value).public_error();
  // An account failure met inside a cloud flow reads as the account commands word it, so a
  // logged-out `account sync` says what `account status` would.
  if (auto text = bootstrap::account_answer(public_error.code).message; text != bootstrap::account_fallback_message)
    public_error.message = std::string(text);
  const int status = public_error.exit_status;
  if (!render_error_body(bootstrap::PublicError::of(std::move(public_error)), pretty)) return exit_failed;
  return status;
}

}  // namespace orvane::cli
