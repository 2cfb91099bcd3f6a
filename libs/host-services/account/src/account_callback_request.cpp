/*
 * Decides whether one raw HTTP request is the browser's return from sign-in, and builds the page
 * that answers it. parse_request narrows the text step by step: encoding, request line, Host
 * header, resolved URL, query pairs and last the state. A request that fails a check gives a
 * default Outcome, so the caller learns that it was ignored but not why. render_response takes
 * just the outcome kind and a language flag, so neither the code nor the state can reach the page.
 */
#include "account_callback_request.hpp"

#include <nettle/base64.h>

#include <array>
#include <utility>
#include <vector>

#include "orvane/base/secret_buffer.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/utf8.hpp"

namespace orvane::host_services::account_callback {

namespace {

constexpr std::string_view line_end = "\r\n";
// The question mark belongs to the prefix, so a target without a query is refused before any URL
// is resolved.
constexpr std::string_view target_prefix = "/callback?";

// Decoded query pairs; their texts may be a code or the state, so they are wiped on release.
class WipedPairs {
public:
  explicit WipedPairs(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}
  // Not copyable, so the decoded texts keep a single owner that wipes them.
  WipedPairs(const WipedPairs&) = delete;
  WipedPairs& operator=(const WipedPairs&) = delete;
  ~WipedPairs() {
    for (auto& [name, value] : pairs_) {
      // The capacity is wiped rather than the size, which also covers bytes past the current end
      // of the text.
      base::secure_zero(name.data(), name.capacity());
      base::secure_zero(value.data(), value.capacity());
    }
  }
  const std::vector<std::pair<std::string, std::string>>& get() const { return pairs_; }

private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// Looks at every byte, so the time taken does not tell how much of the state was right.
bool same_secret(std::string_view a, std::string_view b) {
  // The loop indexes b by a's length, so without this test a shorter b would be read past its end.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t at = 0; at < a.size(); ++at) {
    // XOR gives zero for equal bytes and OR keeps each bit once set. For example 'a' against 'c'
    // is 0x61 ^ 0x63 = 0x02, and later matching bytes cannot clear it.
    difference |= static_cast<unsigned char>(a[at] ^ b[at]);
  }
  return difference == 0;
}

bool is_host_header(std::string_view line) {
  // A first colon at index 4 fixes the name at four characters and keeps the reads below in range.
  // "Host : x" has it at 5 and does not count as a Host line.
  if (line.find(':') != 4) return false;
  constexpr std::string_view name = "host";
  for (std::size_t at = 0; at < name.size(); ++at) {
    char c = line[at];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[at]) return false;
  }
  return true;
}

// Splits the line at single spaces and wants exactly three parts. The target is set on success
// alone, and is a view into the request text, so it must not outlive that text.
bool acceptable_request_line(std::string_view line, std::string_view& target) {
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = line.find(' ', start);
    // Tested before the store, so a fourth part is refused instead of written past the array. A
    // doubled space makes an empty part and so fails here too.
    if (count == parts.size()) return false;
    parts[count++] = line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  if (count != 3 || parts[0] != "GET" || parts[2] != "HTTP/1.1") return false;
  if (parts[1].size() < 10 || !parts[1].starts_with(target_prefix)) return false;
  target = parts[1];
  return true;
}

// Two Host lines are refused even when both hold the right address, so it never matters which of
// them would win.
bool single_matching_host(std::string_view headers, std::string_view address) {
  std::size_t hosts = 0;
  bool matches = false;
  std::size_t start = 0;
  // Headers without a final line break still have their last line read: end becomes the size,
  // start moves two past it and the loop stops. Empty headers make one pass over an empty line and
  // count no host.
  while (start <= headers.size()) {
    std::size_t end = headers.find(line_end, start);
    if (end == std::string_view::npos) end = headers.size();
    const std::string_view line = headers.substr(start, end - start);
    if (is_host_header(line)) {
      ++hosts;
      // is_host_header has found the colon at index 4, so five characters are there to skip. The
      // rest must equal the address exactly, port included.
      matches = base::trim_white_space(line.substr(5)) == address;
    }
    start = end + line_end.size();
  }
  return hosts == 1 && matches;
}

std::string standard_base64(std::span<const std::uint8_t> bytes) {
  // The standard alphabet with '=' padding, no line breaks.
  std::string text(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
  // The raw encoder writes no terminating null, so the computed length is filled exactly. A
  // 32-byte digest gives 44 characters.
  base64_encode_raw(text.data(), bytes.size(), bytes.data());
  return text;
}

// Builds the hash form by which a content security policy permits one inline block. The hash must
// be taken over the exact bytes between the tags.
std::string csp_source(std::string_view text) { return "'sha256-" + standard_base64(base::sha256(text)) + "'"; }

// Replaces the current history entry with the bare path, so the code and state leave the address
// bar.
constexpr std::string_view page_script = "history.replaceState(null,'',location.pathname);";
constexpr std::string_view page_style =
    "html{color-scheme:light dark;font-family:system-ui,sans-serif}"
    "body{margin:0;min-height:100vh;display:grid;place-items:center;"
    "background:light-dark(#f5f6f8,#17181c);color:light-dark(#20232a,#f4f5f7)}"
    "main{box-sizing:border-box;width:min(27.5rem,calc(100% - 3rem));padding:2rem;text-align:center;"
    "background:light-dark(#fff,#20232a);border:1px solid light-dark(#e4e7ec,#344054);border-radius:12px;"
    "box-shadow:0 16px 48px #1018280d}"
    "h1{font-size:1.375rem;line-height:1.3}"
    "p{font-size:1rem;line-height:1.7}"
    "small{display:block;margin-top:2rem;line-height:1.6;color:light-dark(#555b66,#b7bdc9)}";

const std::string& content_security_policy() {
  // Built on the first call and kept, since both hashed texts are constants. Whatever the two
  // hashes do not permit falls under default-src 'none'.
  static const std::string policy = "default-src 'none'; script-src " + csp_source(page_script) + "; style-src " +
                                    csp_source(page_style) +
                                    "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  return policy;
}

struct PageTexts {
  std::string_view status;
  std::string_view title;
  std::string_view message;
};

PageTexts page_texts(OutcomeKind kind, bool chinese) {
  switch (kind) {
    case OutcomeKind::Code:
      return chinese ? PageTexts{"200 OK", "登录授权已确认", "请返回应用查看登录结果。如果你从命令行发起登录，请回到终端继续。"}
                     : PageTexts{"200 OK", "Sign-in authorized",
                                 "Return to the app to see your sign-in result. If you started from the command "
                                 "line, return to your terminal."};
    case OutcomeKind::Denied:
      return chinese ? PageTexts{"200 OK", "已拒绝登录", "这次请求未获得授权。你可以返回应用或命令行，重新开始登录。"}
                     : PageTexts{"200 OK", "Sign-in denied",
                                 "This request was not authorized. Return to the app or command line to start "
                                 "sign-in again."};
    case OutcomeKind::Ignored:
      break;
  }
  return chinese ? PageTexts{"400 Bad Request", "无法确认登录请求", "请返回应用或命令行，重新开始登录。"}
                 : PageTexts{"400 Bad Request", "Sign-in request not recognized",
                             "Return to the app or command line to start sign-in again."};
}

}  // namespace

// For example "/callback?code=abc&state=xyz" gives Code if the expected state is xyz and abc is a
// valid secret. A third pair, or a missing state, makes it Ignored.
Outcome parse_request(std::string_view request, const Url& redirect, std::string_view address,
                      const account_contracts::AccountSecret& expected_state) {
  if (!base::is_valid_utf8(request)) return {};
  const std::size_t first_line_end = request.find(line_end);
  const std::string_view request_line = request.substr(0, first_line_end);
  std::string_view target;
  if (!acceptable_request_line(request_line, target)) return {};
  // Without the npos case the sum would wrap round to 1 and most of the request line would be
  // taken for headers. Empty headers fail the host check instead.
  const std::string_view headers =
      first_line_end == std::string_view::npos ? std::string_view{} : request.substr(first_line_end + line_end.size());
  if (!single_matching_host(headers, address)) return {};

  std::expected<Url, base::Error> resolved = redirect.resolve(target);
  // These checks look at the resolved URL, not the raw target, so they judge the same URL whose
  // query is read next.
  if (!resolved || resolved->path() != "/callback" || resolved->fragment() ||
      resolved->origin() != redirect.origin()) {
    return {};
  }
  // The pointers set below refer into this object, so it has to live until the last of them is
  // used.
  const WipedPairs pairs(form_urlencoded_pairs(resolved->query().value_or(std::string())));
  const std::string* state = nullptr;
  const std::pair<std::string, std::string>* other = nullptr;
  for (std::size_t at = 0; at < pairs.get().size(); ++at) {
    const auto& pair = pairs.get()[at];
    for (std::size_t before = 0; before < at; ++before) {
      // A repeated name is refused outright, so "code=a&code=b" never raises the question of which
      // value counts.
      if (pairs.get()[before].first == pair.first) return {};
    }
    if (pair.first == "state") {
      state = &pair.second;
    } else {
      other = &pair;
    }
  }
  // Names are distinct by now, so two pairs with one called state leave exactly one other.
  if (pairs.get().size() != 2 || state == nullptr || other == nullptr) return {};

  Outcome outcome;
  if (other->first == "code") {
    account_contracts::AccountSecret code(other->second);
    // An invalid code leaves the outcome at Ignored, as does an error other than access_denied.
    if (code.is_valid()) outcome = Outcome{OutcomeKind::Code, std::move(code)};
  } else if (other->first == "error" && other->second == "access_denied") {
    outcome.kind = OutcomeKind::Denied;
  }
  // This stands before the one return that can carry Code or Denied, so a denial with the wrong
  // state is ignored as well.
  if (!same_secret(*state, expected_state.expose())) return {};
  return outcome;
}

std::string render_response(OutcomeKind kind, bool chinese) {
  const PageTexts texts = page_texts(kind, chinese);
  const std::string_view closing = chinese ? "你可以关闭此页面。" : "You can close this page.";
  std::string page = "<!doctype html><html lang=\"";
  page += chinese ? "zh-CN" : "en";
  page += "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  page += "<title>" + std::string(texts.title) + "</title>";
  // The script and style go in unchanged, because even an added space between the tags would alter
  // the hash and the browser would refuse the block.
  page += "<script>" + std::string(page_script) + "</script>";
  page += "<style>" + std::string(page_style) + "</style>";
  page += "</head><body><main><h1>" + std::string(texts.title) + "</h1><p>" + std::string(texts.message) +
          "</p><small>" + std::string(closing) + "</small></main></body></html>";

  std::string response = "HTTP/1.1 " + std::string(texts.status) + "\r\n";
  response += "Content-Type: text/html; charset=utf-8\r\n";
  response += "Cache-Control: no-store\r\n";
  response += "Referrer-Policy: no-referrer\r\n";
  response += "X-Content-Type-Options: nosniff\r\n";
  response += "Content-Security-Policy: " + content_security_policy() + "\r\n";
  response += "Connection: close\r\n";
  // The size is in bytes, as HTTP requires, which matters for the Chinese texts, where a character
  // takes three bytes. The page is therefore built before the headers.
  response += "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n";
  response += page;
  return response;
}

}  // namespace orvane::host_services::account_callback
