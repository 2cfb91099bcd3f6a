/*
 * Asks the website's manifest over HTTPS for the published version and gives back its text.
 * latest_version sets up one libcurl transfer per call; collect gathers the answer into a Body on
 * that call's stack, and the "version" string is read out once the transfer and its status have
 * passed. A failed transfer, a body over the limit, a status outside 200 to 299 and a malformed
 * manifest all end in the same UpdateCheckError, so a caller cannot tell them apart.
 */
#include "orvane/desktop/update_source.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

namespace orvane::desktop {
namespace {

struct Body {
  std::string bytes;
  std::size_t limit = 0;
  bool too_big = false;
};

// Keeps at most limit + 1 bytes; stopping the transfer past that bounds what a large body costs.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
  auto* body = static_cast<Body*>(target);
  const std::size_t length = size * count;
  // Cannot wrap below zero, because the transfer stops as soon as the size passes the limit. With
  // a limit of 10 and 8 bytes held, a chunk of 5 gets room 3; the body becomes 11 bytes, which
  // sets too_big.
  const std::size_t room = body->limit + 1 - body->bytes.size();
  body->bytes.append(data, std::min(length, room));
  if (body->bytes.size() > body->limit) {
    body->too_big = true;
    return 0;  // aborts the transfer
  }
  return length;
}

}  // namespace

std::string manifest_url(std::string_view website_origin) {
  return std::string(website_origin) + "/desktop/latest.json";
}

std::expected<std::string, settings::UpdateCheckError> HttpUpdateSource::latest_version() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(settings::UpdateCheckError{});
  CURL* handle = curl.get();
  Body body{{}, options_.limit, false};
  curl_easy_setopt(handle, CURLOPT_URL, options_.manifest_url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  // Keeps libcurl from using signals for its timeouts, which is needed when transfers run on
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Refuses a body whose size is announced as too large; collect covers a size that is not known
  // beforehand.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.limit));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  curl_blob authority{};
  if (options_.certificate_authority) {
    authority.data = options_.certificate_authority->data();
    authority.len = options_.certificate_authority->size();
    authority.flags = CURL_BLOB_COPY;
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &authority);
  }
  if (curl_easy_perform(handle) != CURLE_OK || body.too_big) return std::unexpected(settings::UpdateCheckError{});
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return std::unexpected(settings::UpdateCheckError{});

  // With exceptions off, text that is not JSON comes back as a discarded value, which the next
  // line tests.
  const auto manifest = nlohmann::json::parse(body.bytes, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return std::unexpected(settings::UpdateCheckError{});
  const auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string()) return std::unexpected(settings::UpdateCheckError{});
  return version->get<std::string>();
}

}  // namespace orvane::desktop
