/*
 * Runs a small HTTPS/1.1 server inside the test process. An acceptor thread starts one thread per
 * connection, which does the handshake, reads one request, picks an answer and closes. The threads
 * share a State through shared_ptr, and its mutex guards the script, the handler, the record and
 * the connection lists. The context, certificates and port are set before the acceptor starts and
 * only read while threads run. The destructor raises a stop flag, wakes blocked threads by
 * shutting their sockets down, and joins them before it frees the context.
 */
#include "orvane/host-services/testing/https_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "test_certificates.hpp"

namespace orvane::host_services::testing {

namespace {

// Limits what Reader holds in its buffer at one time; going past it counts as a failed read.
constexpr std::size_t max_request_bytes = 64ull * 1024 * 1024;

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// Returns a view into the caller's text, which must outlive the result.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Codes not listed get a placeholder word; clients go by the number.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Ends the test program, so the constructor either leaves a listening server behind or does not
// return.
void fail_setup(const char* what) {
  std::fprintf(stderr, "https test server: %s failed (errno %d)\n", what, errno);
  std::abort();
}

// Reads from a TLS connection into a growing buffer.
class Reader {
public:
  explicit Reader(SSL* ssl) : ssl_(ssl) {}

  // Reads until `buffer` holds at least `size` bytes; false at the end of the stream.
  bool fill(std::size_t size) {
    char chunk[16'384];
    while (buffer.size() < size) {
      // A closed connection, a TLS error and an expired receive timeout all give zero or less here
      // and count as the end. One read may bring more than was asked for; the surplus stays in the
      // buffer for the next take.
      const int read = SSL_read(ssl_, chunk, sizeof chunk);
      if (read <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(read));
      if (buffer.size() > max_request_bytes) return false;
    }
    return true;
  }
  // The bytes up to and including the next `delimiter`, taken off the buffer.
  std::optional<std::string> take_until(std::string_view delimiter) {
    // The whole buffer is searched again after each read, so a delimiter split between two reads
    // is still found.
    for (;;) {
      const std::size_t at = buffer.find(delimiter);
      if (at != std::string::npos) {
        std::string head = buffer.substr(0, at + delimiter.size());
        buffer.erase(0, at + delimiter.size());
        return head;
      }
      // Asks for a single byte more than is held, which means whatever the next read delivers.
      if (!fill(buffer.size() + 1)) return std::nullopt;
    }
  }
  // Takes exactly `size` bytes or nothing; later bytes stay buffered.
  std::optional<std::string> take(std::size_t size) {
    if (!fill(size)) return std::nullopt;
    std::string bytes = buffer.substr(0, size);
    buffer.erase(0, size);
    return bytes;
  }

  std::string buffer;

private:
  SSL* ssl_;
};

bool write_all(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    // SSL_write takes an int length, so one call is given at most 1 MiB and the cast cannot
    // overflow.
    const int written = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The request head and body; nothing when the client hung up or sent something unreadable.
std::optional<HttpRequest> read_request(SSL* ssl) {
  Reader reader(ssl);
  std::optional<std::string> head = reader.take_until("\r\n\r\n");
  if (!head) return std::nullopt;
  HttpRequest request;
  std::string_view lines(*head);
  const std::size_t line_end = lines.find("\r\n");
  std::string_view request_line = lines.substr(0, line_end);
  const std::size_t first_space = request_line.find(' ');
  // With no space at all, first_space is npos and adding 1 wraps to 0, so this search is still
  // valid and the check below catches both cases. In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and
  // 10, so the target is the 6 bytes from 4.
  const std::size_t second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) return std::nullopt;
  request.method = std::string(request_line.substr(0, first_space));
  request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  // The head ends in a blank line, so a line break was surely found and line_end is a real
  // position.
  lines.remove_prefix(line_end + 2);
  while (!lines.empty()) {
    const std::size_t end = lines.find("\r\n");
    std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 2);
    // The blank line that closes the head is still part of the text and ends the loop here.
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Names are stored in lower case because HttpRequest::header lowers the name it looks up.
    request.headers[lower(trimmed(line.substr(0, colon)))] = std::string(trimmed(line.substr(colon + 1)));
  }

  // A client that sends this header holds the body back until it hears the interim answer, so it
  // must go out before the body is read.
  if (lower(request.header("expect")) == "100-continue" && !write_all(ssl, "HTTP/1.1 100 Continue\r\n\r\n")) {
    return std::nullopt;
  }
  // Looked at before Content-Length because chunked framing takes precedence when a request has
  // both.
  if (lower(request.header("transfer-encoding")).find("chunked") != std::string::npos) {
    for (;;) {
      std::optional<std::string> size_line = reader.take_until("\r\n");
      if (!size_line) return std::nullopt;
      // The number is hexadecimal and parsing stops at the first other character: "1a;x=y" gives
      // 26.
      const std::size_t size = std::strtoull(size_line->c_str(), nullptr, 16);
      if (size == 0) {
        // Trailers, then the blank line.
        for (;;) {
          std::optional<std::string> trailer = reader.take_until("\r\n");
          if (!trailer) return std::nullopt;
          if (*trailer == "\r\n") break;
        }
        break;
      }
      // The two extra bytes are the line break after the chunk's data; they are taken off the
      // buffer but left out of the body.
      std::optional<std::string> chunk = reader.take(size + 2);
      if (!chunk) return std::nullopt;
      request.body.append(*chunk, 0, size);
    }
  } else if (std::string length = request.header("content-length"); !length.empty()) {
    // A request with neither header has no body, and an empty one is recorded.
    std::optional<std::string> body = reader.take(std::strtoull(length.c_str(), nullptr, 10));
    if (!body) return std::nullopt;
    request.body = std::move(*body);
  }
  return request;
}

// The length is computed from the body, and "Connection: close" tells the client that no second
// answer will follow.
std::string response_bytes(const HttpResponse& response) {
  std::string bytes = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      std::string(reason_phrase(response.status)) + "\r\n";
  for (const auto& [name, value] : response.headers) bytes += name + ": " + value + "\r\n";
  bytes += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
  bytes += response.body;
  return bytes;
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  auto found = headers.find(lower(name));
  return found == headers.end() ? std::string() : found->second;
}

HttpResponse HttpResponse::json(int status, std::string body) {
  return text(status, "application/json", std::move(body));
}

HttpResponse HttpResponse::text(int status, std::string content_type, std::string body) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", std::move(content_type));
  response.body = std::move(body);
  return response;
}

HttpResponse HttpResponse::stalled() {
  HttpResponse response;
  response.stall = true;
  return response;
}

// The mutex guards the members from `stopping` to `connection_threads`. Those from `certificates`
// on are set by the constructor and not changed while threads run.
struct HttpsTestServer::State {
  mutable std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  std::deque<HttpResponse> scripted;
  HttpHandler handler;
  std::vector<HttpRequest> recorded;
  // Sockets that serve() has not closed yet; the destructor shuts these down to wake their
  // threads.
  std::set<int> open_connections;
  std::vector<std::thread> connection_threads;

  TestCertificates certificates;
  SSL_CTX* context = nullptr;
  int listener = -1;
  std::uint16_t port = 0;
  std::thread acceptor;

  void serve(int connection);
  HttpResponse answer_for(const HttpRequest& request);
};

// Records the request before choosing the answer, so a client that has its answer can count on
// finding the request in requests(). The handler is copied under the lock and called outside it,
// so it may itself call enqueue, set_handler or requests without a deadlock.
HttpResponse HttpsTestServer::State::answer_for(const HttpRequest& request) {
  HttpHandler current;
  {
    std::lock_guard lock(mutex);
    recorded.push_back(request);
    if (!scripted.empty()) {
      HttpResponse response = std::move(scripted.front());
      scripted.pop_front();
      return response;
    }
    current = handler;
  }
  if (current) return current(request);
  return HttpResponse::json(404, R"({"code":"not_found"})");
}

// Carries one connection from handshake to close on its own thread. A failed handshake or an
// unreadable request gets no answer and is not recorded.
void HttpsTestServer::State::serve(int connection) {
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, connection);
  if (SSL_accept(ssl) == 1) {
    if (std::optional<HttpRequest> request = read_request(ssl)) {
      HttpResponse response = answer_for(*request);
      if (response.stall) {
        std::unique_lock lock(mutex);
        // The predicate also covers a stop that was signalled before this wait began.
        stopped.wait(lock, [this] { return stopping; });
      } else if (write_all(ssl, response_bytes(response))) {
        SSL_shutdown(ssl);
      }
    }
  }
  // Clears what a failed handshake or read left in this thread's OpenSSL error queue.
  ERR_clear_error();
  SSL_free(ssl);
  // The number is erased and the socket closed under one lock. Once closed, the number can be
  // given to a new descriptor, and the destructor must not find it in the set and shut down the
  // wrong one. SSL_free leaves the socket open, since SSL_set_fd does not hand over ownership.
  std::lock_guard lock(mutex);
  open_connections.erase(connection);
  ::close(connection);
}

HttpsTestServer::HttpsTestServer() : state_(std::make_shared<State>()) {
  std::signal(SIGPIPE, SIG_IGN);
  State& state = *state_;
  state.certificates = make_test_certificates();

  state.context = SSL_CTX_new(TLS_server_method());
  if (state.context == nullptr) fail_setup("SSL_CTX_new");
  BIO* leaf = BIO_new_mem_buf(state.certificates.leaf_pem.data(), static_cast<int>(state.certificates.leaf_pem.size()));
  X509* certificate = PEM_read_bio_X509(leaf, nullptr, nullptr, nullptr);
  BIO_free(leaf);
  BIO* key_text =
      BIO_new_mem_buf(state.certificates.leaf_key_pem.data(), static_cast<int>(state.certificates.leaf_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_text, nullptr, nullptr, nullptr);
  BIO_free(key_text);
  if (certificate == nullptr || key == nullptr || SSL_CTX_use_certificate(state.context, certificate) != 1 ||
      SSL_CTX_use_PrivateKey(state.context, key) != 1) {
    fail_setup("loading the server certificate");
  }
  // The context holds its own references to both objects, so this drops only the constructor's.
  X509_free(certificate);
  EVP_PKEY_free(key);

  state.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state.listener < 0) fail_setup("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
  address.sin_port = 0;
  if (::bind(state.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail_setup("bind");
  // From here the kernel queues connections, so a client may connect even before the acceptor
  // thread runs.
  if (::listen(state.listener, 64) != 0) fail_setup("listen");
  socklen_t length = sizeof address;
  if (::getsockname(state.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail_setup("getsockname");
  state.port = ntohs(address.sin_port);

  // The thread holds its own reference to State, and serve() threads get theirs from it.
  state.acceptor = std::thread([shared = state_] {
    for (;;) {
      const int connection = ::accept4(shared->listener, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard lock(shared->mutex);
      // Checked under the lock that the destructor takes to set the flag. A connection is
      // therefore either in open_connections when the destructor goes through them, or closed
      // right here.
      if (shared->stopping) {
        if (connection >= 0) ::close(connection);
        return;
      }
      if (connection < 0) {
        // An interrupted call or a client that gave up while queued is no reason to stop; other
        // errors end the accepting.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      timeval limit{30, 0};  // a silent client cannot hold a thread for ever
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      shared->open_connections.insert(connection);
      shared->connection_threads.emplace_back([shared, connection] { shared->serve(connection); });
    }
  });
}

// The order matters: raise the flag, wake the threads, join the acceptor, then join the connection
// threads, and free the context last because serve() uses it.
HttpsTestServer::~HttpsTestServer() {
  State& state = *state_;
  {
    std::lock_guard lock(state.mutex);
    state.stopping = true;
    // Shut down, not closed: this wakes a thread blocked in a read, while serve() stays the one to
    // close the descriptor.
    for (int connection : state.open_connections) ::shutdown(connection, SHUT_RDWR);
  }
  state.stopped.notify_all();
  ::shutdown(state.listener, SHUT_RDWR);
  // After this join no new connection thread can appear, so the list taken below is complete.
  state.acceptor.join();
  ::close(state.listener);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state.mutex);
    // Moved out so that the joins run without the lock; a thread needs the mutex to finish
    // serve().
    threads.swap(state.connection_threads);
  }
  for (std::thread& thread : threads) thread.join();
  SSL_CTX_free(state.context);
}

std::uint16_t HttpsTestServer::port() const { return state_->port; }

std::string HttpsTestServer::origin() const { return "https://127.0.0.1:" + std::to_string(state_->port); }

std::string HttpsTestServer::url(std::string_view path_and_query) const {
  return origin() + std::string(path_and_query);
}

const std::string& HttpsTestServer::ca_pem() const { return state_->certificates.ca_pem; }

void HttpsTestServer::enqueue(HttpResponse response) {
  std::lock_guard lock(state_->mutex);
  state_->scripted.push_back(std::move(response));
}

// Takes effect from the next request that looks for a handler; one already being answered keeps
// its copy.
void HttpsTestServer::set_handler(HttpHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handler = std::move(handler);
}

// Returns a copy, so a test can examine it while further requests arrive.
std::vector<HttpRequest> HttpsTestServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->recorded;
}

}  // namespace orvane::host_services::testing
