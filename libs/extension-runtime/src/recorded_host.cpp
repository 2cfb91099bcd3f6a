/*
 * Forwards each host call to an inner host and adds to the trace the function's name, its
 * arguments and the SHA-256 of the encoded answer, so the trace carries digests in place of
 * answers. `trace_holds` later puts the same requests to a host through `answer_of`, encodes the
 * new answers with the same `encoded` overloads and compares digests. Request names and encodings
 * therefore have to agree on both sides: changing either makes traces recorded before the change
 * fail.
 */
#include "recorded_host.hpp"

#include "orvane/base/sha256.hpp"

namespace orvane::extension_runtime {
namespace {

using extension_sdk::HostError;

// Each answer as one text whose kind no other answer's text can be mistaken for.
std::string encoded(extension_sdk::PathKind kind) { return "kind:" + std::string(extension_sdk::to_text(kind)); }
std::string encoded(const std::string& text) { return "text:" + text; }
// A present but empty text gives `some:` and an absent one `none`, so the two never share a
// digest.
std::string encoded(const std::optional<std::string>& text) { return text ? "some:" + *text : std::string("none"); }

// The code's length marks where the message begins: code `ab` with message `c` gives
// `error:2:abc`, while code `a` with message `bc` gives `error:1:abc`.
std::string encoded_error(const HostError& error) {
  return "error:" + std::to_string(error.code().size()) + ":" + std::string(error.code()) + error.message();
}

std::string encoded(const std::expected<std::vector<std::uint8_t>, HostError>& bytes) {
  if (!bytes) return encoded_error(bytes.error());
  return "bytes:" + std::string(bytes->begin(), bytes->end());
}

std::string encoded(const std::expected<std::vector<std::string>, HostError>& texts) {
  if (!texts) return encoded_error(texts.error());
  std::string out = "texts:";
  // The length before each text keeps the boundaries: `a`, `bc` gives `texts:1:a2:bc` and `ab`,
  // `c` gives `texts:2:ab1:c`. Order counts too, so the same names listed in another order are a
  // different answer.
  for (const std::string& text : *texts) out += std::to_string(text.size()) + ":" + text;
  return out;
}

// The answer of `host` to one request, encoded; none for a request it does not know.
std::optional<std::string> answer_of(extension_sdk::Host& host, const HostCallTrace::Request& request) {
  const auto& arguments = request.arguments;
  const std::string& name = request.function;
  if (name == "platform" && arguments.empty()) return encoded(host.platform());
  if (arguments.size() == 2 && name == "query-sqlite") return encoded(host.query_sqlite(arguments[0], arguments[1]));
  // The count is settled before `arguments[0]` is read below, so a request without arguments ends
  // here instead of indexing an empty vector.
  if (arguments.size() != 1) return std::nullopt;
  if (name == "path-kind") return encoded(host.path_kind(arguments[0]));
  if (name == "canonical-path") return encoded(host.canonical_path(arguments[0]));
  if (name == "read-file") return encoded(host.read_file(arguments[0]));
  if (name == "list-directory") return encoded(host.list_directory(arguments[0]));
  if (name == "resolve-cli") return encoded(host.resolve_cli(arguments[0]));
  return std::nullopt;
}

// The inner call is evaluated as an argument, before this body runs, so a call that throws leaves
// no request in the trace. The answer is hashed first and then returned unchanged.
template <class Answer>
Answer recorded(HostCallTrace& trace, std::string function, std::vector<std::string> arguments, Answer answer) {
  trace.requests.push_back({std::move(function), std::move(arguments), base::sha256_hex(encoded(answer))});
  return answer;
}

}  // namespace

extension_sdk::PathKind RecordingHost::path_kind(std::string_view path) {
  return recorded(trace_, "path-kind", {std::string(path)}, inner_.path_kind(path));
}

std::optional<std::string> RecordingHost::canonical_path(std::string_view path) {
  return recorded(trace_, "canonical-path", {std::string(path)}, inner_.canonical_path(path));
}

std::expected<std::vector<std::uint8_t>, HostError> RecordingHost::read_file(std::string_view path) {
  return recorded(trace_, "read-file", {std::string(path)}, inner_.read_file(path));
}

std::expected<std::vector<std::string>, HostError> RecordingHost::list_directory(std::string_view path) {
  return recorded(trace_, "list-directory", {std::string(path)}, inner_.list_directory(path));
}

std::expected<std::vector<std::string>, HostError> RecordingHost::query_sqlite(std::string_view path,
                                                                              std::string_view query) {
  return recorded(trace_, "query-sqlite", {std::string(path), std::string(query)}, inner_.query_sqlite(path, query));
}

std::string RecordingHost::platform() { return recorded(trace_, "platform", {}, inner_.platform()); }

std::optional<std::string> RecordingHost::resolve_cli(std::string_view program) {
  return recorded(trace_, "resolve-cli", {std::string(program)}, inner_.resolve_cli(program));
}

// Stops at the first request that has no answer or a different one; a replayable trace without
// requests holds for any host.
bool trace_holds(const HostCallTrace& trace, extension_sdk::Host& host) {
  if (!trace.replayable) return false;
  for (const HostCallTrace::Request& request : trace.requests) {
    const auto answer = answer_of(host, request);
    if (!answer || base::sha256_hex(*answer) != request.answer_sha256) return false;
  }
  return true;
}

}  // namespace orvane::extension_runtime
