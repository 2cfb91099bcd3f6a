#pragma once
// A real HTTPS server on 127.0.0.1 for tests of the clients that talk to the account and sync
// services. It listens on an ephemeral port with a leaf certificate (for "127.0.0.1" and
// "localhost") signed by a certificate authority made for this server alone, so a client trusts
// it only when given `ca_pem()`.
//
// Each request is answered by the next scripted answer, else by the handler, else with 404.
// Every request is recorded. Connections are served one thread each and closed after one answer.
// The server ignores SIGPIPE for the whole process (a client may hang up mid-answer).
//
//   HttpsTestServer server;
//   server.enqueue(HttpResponse::json(200, R"({"ok":true})"));
//   client.get(server.url("/device-auth/session"));
//   EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer ...");

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::host_services::testing {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::map<std::string, std::string> headers;  // names in lower case; a repeated header keeps the last
  std::string body;  // decoded when it came chunked

  // The value of a header, empty when absent.
  std::string header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Accept the request but never answer; the connection stays open until the server stops.
  bool stall = false;

  static HttpResponse json(int status, std::string body);
  static HttpResponse text(int status, std::string content_type, std::string body);
  static HttpResponse stalled();
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class HttpsTestServer {
public:
  HttpsTestServer();
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:<port>".
  std::string origin() const;
  // The origin followed by `path_and_query` ("/device-auth/start").
  std::string url(std::string_view path_and_query) const;
  // The certificate authority that signed the server's certificate, as PEM.
  const std::string& ca_pem() const;

  // Answers the next request with `response` (answers queue in order).
  void enqueue(HttpResponse response);
  // Answers requests when no scripted answer is left. May be called from the handler's thread.
  void set_handler(HttpHandler handler);
  // Every request received so far, in order of arrival.
  std::vector<HttpRequest> requests() const;

private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orvane::host_services::testing
