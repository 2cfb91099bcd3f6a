// The credential client on libcurl, built on OpenSSL. Extra roots are added to the verification
// store that curl filled with the system's roots, from curl's SSL context hook. OpenSSL is not
// linked: the few functions used here are looked up in the libssl (and its libcrypto) that curl
// loads, so that every other command starts without them, and the certificates are those curl's
// OpenSSL reads.

#include "orvane/host-services/credential_client.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/try.hpp"
#include "orvane/host-services/curl_library.hpp"
#include "orvane/host-services/loaded_library.hpp"

namespace orvane::host_services {

using account_contracts::AccountError;

namespace {

// Finished handles of every client of this process, by the extra roots their clients trust, kept
// for the next request: they keep their connections and their loaded verification store, which
// is costly to build anew (a sync pass makes new clients for the same service). A handle is only
// handed to a client that trusts the same roots.
class IdleHandles {
public:
  static IdleHandles& instance() {
    static IdleHandles* idle = new IdleHandles();  // never destroyed: handles may come back at exit
    return *idle;
  }
  CURL* take(const std::string& roots) {
    std::lock_guard lock(mutex_);
    auto found = handles_.find(roots);
    if (found == handles_.end() || found->second.empty()) return nullptr;
    CURL* handle = found->second.back();
    found->second.pop_back();
    return handle;
  }
  void give_back(const std::string& roots, CURL* handle) {
    {
      std::lock_guard lock(mutex_);
      std::vector<CURL*>& kept = handles_[roots];
      if (kept.size() < kept_per_roots) {
        kept.push_back(handle);
        return;
      }
    }
    curl_library()->easy_cleanup(handle);
  }

private:
  static constexpr std::size_t kept_per_roots = 8;
  std::mutex mutex_;
  std::map<std::string, std::vector<CURL*>> handles_;
};

// The OpenSSL functions this client calls.
struct OpensslFunctions {
  decltype(&::BIO_new_mem_buf) bio_new_mem_buf;
  decltype(&::BIO_free) bio_free;
  decltype(&::PEM_read_bio_X509) pem_read_bio_x509;
  decltype(&::X509_free) x509_free;
  decltype(&::X509_STORE_add_cert) x509_store_add_cert;
  decltype(&::ERR_clear_error) err_clear_error;
  decltype(&::SSL_CTX_get_cert_store) ssl_ctx_get_cert_store;
};

// Looked up once in libssl.so.3 and the libcrypto it needs; nullptr when one is missing.
const OpensslFunctions* openssl_functions() {
  static const std::optional<OpensslFunctions> found = []() -> std::optional<OpensslFunctions> {
    auto library = LoadedLibrary::open("libssl.so.3");
    if (!library) return std::nullopt;
    OpensslFunctions functions{};
    base::Error failure;
    const bool all = library->find("BIO_new_mem_buf", functions.bio_new_mem_buf, failure) &&
                     library->find("BIO_free", functions.bio_free, failure) &&
                     library->find("PEM_read_bio_X509", functions.pem_read_bio_x509, failure) &&
                     library->find("X509_free", functions.x509_free, failure) &&
                     library->find("X509_STORE_add_cert", functions.x509_store_add_cert, failure) &&
                     library->find("ERR_clear_error", functions.err_clear_error, failure) &&
                     library->find("SSL_CTX_get_cert_store", functions.ssl_ctx_get_cert_store, failure);
    if (!all) return std::nullopt;
    return functions;
  }();
  return found ? &*found : nullptr;
}

}  // namespace

struct CredentialClient::State {
  CredentialClientTimeouts timeouts;
  std::vector<X509*> extra_roots;  // only ever filled once `openssl_functions()` answered
  std::string extra_root_pem;  // the key of the handles this client may use

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    for (X509* certificate : extra_roots) openssl_functions()->x509_free(certificate);
  }

  CURL* take_handle() const {
    if (CURL* handle = IdleHandles::instance().take(extra_root_pem)) {
      curl_library()->easy_reset(handle);
      return handle;
    }
    return curl_library()->easy_init();
  }
  void give_back(CURL* handle) const { IdleHandles::instance().give_back(extra_root_pem, handle); }
};

namespace {

// The loaded library, initialised once; nullptr when it cannot be loaded.
const CurlLibrary* initialize_curl_once() {
  const CurlLibrary* curl = curl_library();
  static std::once_flag once;
  if (curl != nullptr) std::call_once(once, [curl] { curl->global_init(CURL_GLOBAL_DEFAULT); });
  return curl;
}

bool curl_uses_openssl() {
  const curl_version_info_data* info = curl_library()->version_info(CURLVERSION_NOW);
  return info != nullptr && info->ssl_version != nullptr && std::string_view(info->ssl_version).starts_with("OpenSSL");
}

std::expected<std::vector<X509*>, AccountError> read_root_certificates(const OpensslFunctions& ssl,
                                                                      std::span<const std::uint8_t> pem) {
  std::vector<X509*> certificates;
  BIO* input = ssl.bio_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (input == nullptr) return std::unexpected(AccountError::Kind::ServiceUnavailable);
  while (X509* certificate = ssl.pem_read_bio_x509(input, nullptr, nullptr, nullptr)) certificates.push_back(certificate);
  ssl.bio_free(input);
  ssl.err_clear_error();
  if (certificates.empty()) return std::unexpected(AccountError::Kind::InvalidResponse);
  return certificates;
}

CURLcode add_extra_roots(CURL*, void* ssl_context, void* state_pointer) {
  const auto* state = static_cast<const CredentialClient::State*>(state_pointer);
  const OpensslFunctions& ssl = *openssl_functions();
  X509_STORE* store = ssl.ssl_ctx_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  for (X509* certificate : state->extra_roots) {
    // A root the system already trusts is reported as a duplicate; that is fine.
    ssl.x509_store_add_cert(store, certificate);
  }
  ssl.err_clear_error();
  return CURLE_OK;
}

struct ResponseSink {
  base::SecretBuffer body;
  bool too_large = false;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* sink_pointer) {
  auto* sink = static_cast<ResponseSink*>(sink_pointer);
  const std::size_t length = size * count;
  if (sink->body.size() + length > max_credential_response_bytes) {
    sink->too_large = true;
    return 0;  // ends the transfer
  }
  sink->body.append(std::span(reinterpret_cast<const std::uint8_t*>(data), length));
  return length;
}

// Hands the handle back to the client's idle list when the request is over.
class BorrowedHandle {
public:
  explicit BorrowedHandle(const CredentialClient::State& state) : state_(state), handle_(state.take_handle()) {}
  BorrowedHandle(const BorrowedHandle&) = delete;
  BorrowedHandle& operator=(const BorrowedHandle&) = delete;
  ~BorrowedHandle() {
    if (handle_ != nullptr) state_.give_back(handle_);
  }
  CURL* get() const { return handle_; }

private:
  const CredentialClient::State& state_;
  CURL* handle_;
};

// A header line of curl's list, NUL-terminated, in wiped memory. curl only reads the list, so
// the nodes point into our buffers instead of copies made by curl_slist_append.
struct HeaderLines {
  std::vector<base::SecretBuffer> texts;
  std::vector<curl_slist> nodes;

  void add(std::string_view name_and_value, std::string_view secret_tail = {}) {
    base::SecretBuffer line(name_and_value);
    line.append(std::span(reinterpret_cast<const std::uint8_t*>(secret_tail.data()), secret_tail.size()));
    const std::uint8_t terminator = 0;
    line.append(std::span(&terminator, 1));
    texts.push_back(std::move(line));
  }
  curl_slist* list() {
    nodes.assign(texts.size(), curl_slist{});
    for (std::size_t i = 0; i < texts.size(); ++i) {
      nodes[i].data = const_cast<char*>(texts[i].view().data());
      nodes[i].next = i + 1 < texts.size() ? &nodes[i + 1] : nullptr;
    }
    return nodes.empty() ? nullptr : nodes.data();
  }
};

}  // namespace

std::expected<Url, AccountError> https_origin(std::string_view text) {
  std::expected<Url, base::Error> url = Url::parse(text);
  if (!url) return std::unexpected(AccountError::Kind::InvalidResponse);
  const bool bare = url->scheme() == "https" && url->username().empty() && !url->password() && url->path() == "/" &&
                    !url->query() && !url->fragment();
  if (!bare) return std::unexpected(AccountError::Kind::InvalidResponse);
  return *url;
}

std::expected<std::shared_ptr<const CredentialClient>, AccountError> CredentialClient::create(
    std::optional<std::span<const std::uint8_t>> extra_root_pem, CredentialClientTimeouts timeouts) {
  if (initialize_curl_once() == nullptr) return std::unexpected(AccountError::Kind::ServiceUnavailable);
  auto state = std::make_shared<State>();
  state->timeouts = timeouts;
  if (extra_root_pem) {
    const OpensslFunctions* ssl = openssl_functions();
    if (ssl == nullptr) return std::unexpected(AccountError::Kind::ServiceUnavailable);
    ORVANE_TRY(roots, read_root_certificates(*ssl, *extra_root_pem));
    state->extra_roots = std::move(*roots);
    state->extra_root_pem.assign(reinterpret_cast<const char*>(extra_root_pem->data()), extra_root_pem->size());
    if (!curl_uses_openssl()) return std::unexpected(AccountError::Kind::ServiceUnavailable);
  }
  return std::make_shared<const CredentialClient>(std::move(state));
}

std::expected<CredentialResponse, AccountError> CredentialClient::send(const Url& url,
                                                                       const CredentialRequest& request) const {
  BorrowedHandle easy(*state_);
  CURL* handle = easy.get();
  if (handle == nullptr) return std::unexpected(AccountError::Kind::ServiceUnavailable);
  const CurlLibrary& curl = *curl_library();
  const std::string address = url.text();
  ResponseSink sink;
  HeaderLines headers;
  headers.add("Accept: application/json");
  headers.add("Expect:");  // no 100-continue round trip for larger bodies
  if (request.json_body) headers.add("Content-Type: application/json");
  if (request.bearer) headers.add("Authorization: Bearer ", request.bearer->expose());

  bool set = curl.easy_setopt(handle, CURLOPT_URL, address.c_str()) == CURLE_OK &&
             curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
             curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             curl.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
             curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                              static_cast<long>(state_->timeouts.connect.count())) == CURLE_OK &&
             curl.easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(state_->timeouts.request.count())) ==
                 CURLE_OK &&
             curl.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
             curl.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
             // The roots come from the system bundle alone; without a folder to search as well,
             // curl keeps the loaded roots for the handle's next requests.
             curl.easy_setopt(handle, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
             curl.easy_setopt(handle, CURLOPT_USERAGENT, "Orvane") == CURLE_OK &&
             curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect_body) == CURLE_OK &&
             curl.easy_setopt(handle, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
             curl.easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list()) == CURLE_OK;
  if (set && !state_->extra_roots.empty()) {
    // The hook also runs on a store that the handle cached from an earlier request of this
    // client; adding the same roots again changes nothing.
    set = curl.easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, add_extra_roots) == CURLE_OK &&
          curl.easy_setopt(handle, CURLOPT_SSL_CTX_DATA, const_cast<State*>(state_.get())) == CURLE_OK;
  }
  if (set && request.method == "GET") {
    set = curl.easy_setopt(handle, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  } else if (set) {
    std::string_view body = request.json_body ? request.json_body->view() : std::string_view();
    set = curl.easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK &&
          curl.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK &&
          curl.easy_setopt(handle, CURLOPT_POSTFIELDS, body.data() != nullptr ? body.data() : "") == CURLE_OK;
    if (set && request.method != "POST") {
      const std::string method(request.method);
      set = curl.easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str()) == CURLE_OK;
    }
  }
  if (!set) return std::unexpected(AccountError::Kind::ServiceUnavailable);

  const CURLcode result = curl.easy_perform(handle);
  if (sink.too_large) return std::unexpected(AccountError::Kind::InvalidResponse);
  if (result != CURLE_OK) return std::unexpected(AccountError::Kind::ServiceUnavailable);
  long status = 0;
  curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return CredentialResponse{status, std::move(sink.body)};
}

}  // namespace orvane::host_services
