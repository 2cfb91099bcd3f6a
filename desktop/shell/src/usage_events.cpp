/*
 * Posts one usage event as JSON over HTTPS and reports whether the server answered with a status
 * from 200 to 299. The call blocks for up to five seconds, does not retry, and gives a plain false
 * for an empty URL, a failed transfer or another status. The body and the header list are locals
 * that libcurl reads during the transfer, so both have to live until it ends.
 */
#include "orvane/desktop/usage_events.hpp"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>

namespace orvane::desktop {
namespace {

// Claims the whole chunk as handled; a smaller count would abort the transfer, and without a
// callback libcurl would print the answer to standard output.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

bool send_usage_event(const UsageEndpoint& endpoint, const nlohmann::json& event) {
  if (endpoint.url.empty()) return false;
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return false;
  CURL* handle = curl.get();
  // Bytes that are not valid UTF-8 become the replacement character, where the default handler
  // would throw.
  const std::string body = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"), &curl_slist_free_all);
  curl_easy_setopt(handle, CURLOPT_URL, endpoint.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  // libcurl keeps this pointer without copying the text, so body must not change or go before the
  // transfer is over.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
  curl_blob authority{};
  if (endpoint.certificate_authority) {
    authority.data = const_cast<char*>(endpoint.certificate_authority->data());
    authority.len = endpoint.certificate_authority->size();
    authority.flags = CURL_BLOB_COPY;
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &authority);
  }
  if (curl_easy_perform(handle) != CURLE_OK) return false;
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status <= 299;
}

}  // namespace orvane::desktop
