// Addresses on libcurl's URL API. What it leaves to us: lower-casing the host, keeping an empty
// query or fragment apart from an absent one, percent-encoding bytes outside ASCII, refusing a
// host outside ASCII, and the form-urlencoded pairs.

#include "orvane/host-services/url.hpp"

#include <memory>

#include "orvane/base/try.hpp"
#include "orvane/host-services/curl_library.hpp"

namespace orvane::host_services {
namespace {

std::unexpected<base::Error> url_refusal(std::string message) {
  return std::unexpected(base::Error(std::string(url_invalid_code), std::move(message)));
}

struct UrlHandleDeleter {
  // Runs only for a non-null handle, and a handle exists only if the library was loaded, so the
  // library pointer is not checked here.
  void operator()(CURLU* handle) const { curl_library()->url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// One part of a parsed handle; absent when curl has none.
std::optional<std::string> url_part(CURLU* handle, CURLUPart part) {
  const CurlLibrary& curl = *curl_library();
  char* value = nullptr;
  // No flags are passed, so percent-encoding in a part is not decoded. The returned text belongs
  // to curl and must go back through its own free.
  if (curl.url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl.free(value);
  return text;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked the digit first; any other character would give a meaningless
// number.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
constexpr std::string_view upper_hex = "0123456789ABCDEF";

// White space and control characters are refused outright; bytes outside ASCII are
// percent-encoded (a host holding them is refused after parsing).
std::expected<std::string, base::Error> prepared_text(std::string_view text) {
  std::string prepared;
  prepared.reserve(text.size());
  for (char c : text) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break both the
    // comparisons and the shift below.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return url_refusal("the address holds white space or a control character");
    if (byte >= 0x80) {
      // Each byte is encoded by itself: the two UTF-8 bytes of "é", 0xC3 and 0xA9, become
      // "%C3%A9".
      prepared.push_back('%');
      prepared.push_back(upper_hex[byte >> 4]);
      prepared.push_back(upper_hex[byte & 0xF]);
    } else {
      prepared.push_back(c);
    }
  }
  return prepared;
}

// Whether the text (an address or a reference) has a "?" before any "#", and a "#".
bool has_query_mark(std::string_view text) {
  const std::size_t query = text.find('?');
  // A "?" after the "#" belongs to the fragment: in "#a?b" the marks stand at 2 and 0, so there is
  // no query. With no "#" the search gives npos, which is larger than any position.
  return query != std::string_view::npos && query < text.find('#');
}
bool has_fragment_mark(std::string_view text) { return text.find('#') != std::string_view::npos; }

// A new handle of curl's URL API, or why there is none.
std::expected<UrlHandle, base::Error> new_handle() {
  const CurlLibrary* curl = curl_library();
  if (curl == nullptr)
    return url_refusal("addresses cannot be read: " + std::string(curl_library_failure().message()));
  UrlHandle handle(curl->url());
  if (!handle) return url_refusal("out of memory");
  return handle;
}

}  // namespace

// Parse and resolve both end here, so the same checks and normal form apply to a full address and
// to a resolved reference.
class UrlBuilder {
public:
  // Reads the parts of a handle that parsed `text` (the last text given to it).
  static std::expected<Url, base::Error> from_handle(CURLU* handle, std::string_view text) {
    Url url;
    url.scheme_ = url_part(handle, CURLUPART_SCHEME).value_or("");
    if (url.scheme_ != "http" && url.scheme_ != "https") return url_refusal("only http and https addresses are accepted");
    std::optional<std::string> host = url_part(handle, CURLUPART_HOST);
    if (!host || host->empty()) return url_refusal("the address has no host");
    for (char& c : *host) {
      const auto byte = static_cast<unsigned char>(c);
      // Bytes outside ASCII were percent-encoded before parsing, so a percent sign is refused as
      // well as a high byte; this covers the host whether or not curl has decoded it.
      if (byte >= 0x80 || c == '%') return url_refusal("the host is not ASCII");
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    url.host_ = std::move(*host);
    if (std::optional<std::string> port = url_part(handle, CURLUPART_PORT)) {
      const unsigned long number = std::stoul(*port);
      const unsigned long default_port = url.scheme_ == "https" ? 443 : 80;
      if (number != default_port) url.port_ = static_cast<std::uint16_t>(number);
    }
    url.username_ = url_part(handle, CURLUPART_USER).value_or("");
    // Kept optional so that "user:@" with an empty password differs from "user@" with none.
    url.password_ = url_part(handle, CURLUPART_PASSWORD);
    url.path_ = url_part(handle, CURLUPART_PATH).value_or("/");
    if (url.path_.empty()) url.path_ = "/";
    url.query_ = url_part(handle, CURLUPART_QUERY);
    // An address ending in a bare "?" gets an empty query here, so the mark survives when the text
    // is written again.
    if (!url.query_ && has_query_mark(text)) url.query_ = "";
    if (has_fragment_mark(text)) url.fragment_ = url_part(handle, CURLUPART_FRAGMENT).value_or("");
    return url;
  }
};

std::expected<Url, base::Error> Url::parse(std::string_view text) {
  ORVANE_TRY(prepared, prepared_text(text));
  ORVANE_TRY(handle, new_handle());
  const CurlLibrary& curl = *curl_library();
  // The text is passed as a C string. A zero byte would cut it short, but the preparation step has
  // already refused control characters.
  if (CURLUcode code = curl.url_set(handle->get(), CURLUPART_URL, prepared->c_str(), 0); code != CURLUE_OK) {
    return url_refusal(curl.url_strerror(code));
  }
  return UrlBuilder::from_handle(handle->get(), *prepared);
}

std::expected<Url, base::Error> Url::resolve(std::string_view reference) const {
  ORVANE_TRY(prepared, prepared_text(reference));
  ORVANE_TRY(handle, new_handle());
  const CurlLibrary& curl = *curl_library();
  const std::string base_text = text();
  if (CURLUcode code = curl.url_set(handle->get(), CURLUPART_URL, base_text.c_str(), 0); code != CURLUE_OK) {
    return url_refusal(curl.url_strerror(code));
  }
  if (CURLUcode code = curl.url_set(handle->get(), CURLUPART_URL, prepared->c_str(), 0); code != CURLUE_OK) {
    return url_refusal(curl.url_strerror(code));
  }
  return UrlBuilder::from_handle(handle->get(), *prepared);
}

std::string Url::text() const {
  std::string text = scheme_ + "://";
  // A password without a user name still needs this section, giving ":secret@" before the host.
  if (!username_.empty() || password_) {
    text += username_;
    if (password_) text += ":" + *password_;
    text += "@";
  }
  text += host_;
  if (port_) text += ":" + std::to_string(*port_);
  text += path_;
  if (query_) text += "?" + *query_;
  if (fragment_) text += "#" + *fragment_;
  return text;
}

std::string Url::origin() const {
  std::string text = scheme_ + "://" + host_;
  if (port_) text += ":" + std::to_string(*port_);
  return text;
}

// Both halves are encoded here, so callers pass raw text: adding "b c" and "d&e" to "a=1" gives
// "a=1&b+c=d%26e". An empty query is replaced, which avoids a leading "&".
void Url::append_query_pair(std::string_view name, std::string_view value) {
  std::string pair = form_urlencode(name) + "=" + form_urlencode(value);
  if (query_ && !query_->empty()) {
    *query_ += "&" + pair;
  } else {
    query_ = std::move(pair);
  }
}

// Works byte by byte. A space becomes "+", so a real plus sign must be encoded as "%2B" to come
// back unchanged; "~" is not among the kept characters and becomes "%7E".
std::string form_urlencode(std::string_view text) {
  std::string encoded;
  encoded.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                      c == '-' || c == '.' || c == '_';
    if (kept) {
      encoded.push_back(c);
    } else if (c == ' ') {
      encoded.push_back('+');
    } else {
      encoded.push_back('%');
      encoded.push_back(upper_hex[byte >> 4]);
      encoded.push_back(upper_hex[byte & 0xF]);
    }
  }
  return encoded;
}

// Splits before decoding, so an encoded "%26" or "%3D" stays inside its name or value. Order and
// repeated names are kept.
std::vector<std::pair<std::string, std::string>> form_urlencoded_pairs(std::string_view query) {
  auto decode = [](std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (text[at] == '+') {
        decoded.push_back(' ');
      } else if (text[at] == '%' && at + 2 < text.size() && is_hex_digit(text[at + 1]) && is_hex_digit(text[at + 2])) {
        decoded.push_back(static_cast<char>(hex_value(text[at + 1]) * 16 + hex_value(text[at + 2])));
        // Skips the two digits; the loop's own step passes the percent sign. An incomplete or
        // invalid escape such as "100%" falls through and is copied as it is.
        at += 2;
      } else {
        decoded.push_back(text[at]);
      }
    }
    return decoded;
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    // Empty pieces from "a&&b", a trailing "&" or an empty query give no pair.
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      if (equals == std::string_view::npos) {
        pairs.emplace_back(decode(piece), "");
      } else {
        // Only the first "=" separates: "a=b=c" gives the name "a" and the value "b=c".
        pairs.emplace_back(decode(piece.substr(0, equals)), decode(piece.substr(equals + 1)));
      }
    }
    // After the last piece this lies one past the query's length, which ends the loop.
    start = end + 1;
  }
  return pairs;
}

}  // namespace orvane::host_services
