/*
 * Tests the loopback listener that takes the browser's redirect at the end of a sign-in. In these
 * tests receive() runs on a second thread while the test plays the browser over a plain socket and
 * reads the page that comes back. Both sides are then checked: the page and its headers, and what
 * receive() returned. The main rule is that a request which is not the expected redirect gets a
 * 400 page and does not end the wait; only the right redirect, a denial, the time limit or a
 * cancel does.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "orvane/host-services/account_callback.hpp"
#include "account_test_support.hpp"

namespace orvane::host_services {
namespace {

using account_contracts::AccountError;
using account_contracts::AccountLoginCancellation;
using account_contracts::AccountSecret;
using Kind = AccountError::Kind;
using Received = std::expected<AccountSecret, AccountError>;

// Sends the pieces with a pause between them, as a slow browser would, and returns the whole answer.
std::string browser_request(std::uint16_t port, const std::vector<std::string>& pieces,
                            std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // A failed connect leaves the answer empty, so the caller's check of the status line fails.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    // The pause falls between pieces, not before the first. MSG_NOSIGNAL keeps a listener that has
    // already closed from killing the test with SIGPIPE.
    for (std::size_t at = 0; at < pieces.size(); ++at) {
      if (at > 0) std::this_thread::sleep_for(pause);
      ::send(fd, pieces[at].data(), pieces[at].size(), MSG_NOSIGNAL);
    }
    char buffer[4096];
    // Reads until the other side closes, so this returns only because the listener closes the
    // connection after its page.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer;
}

// Text without a line break comes back whole, as find then gives npos.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The marker begins with a line break, so a name matches only at the start of a line: "Type" is
// not found inside "Content-Type". The name must match in case as well, and a missing header gives
// an empty string.
std::string header_value(const std::string& answer, std::string_view name) {
  const std::string marker = "\r\n" + std::string(name) + ": ";
  const std::size_t at = answer.find(marker);
  if (at == std::string::npos) return {};
  const std::size_t start = at + marker.size();
  return answer.substr(start, answer.find("\r\n", start) - start);
}

std::string body_of(const std::string& answer) {
  const std::size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// The text after the first `open` up to the next `close`, empty when `open` is missing.
std::string between(const std::string& text, std::string_view open, std::string_view close) {
  const std::size_t start = text.find(open);
  if (start == std::string::npos) return {};
  const std::size_t from = start + open.size();
  return text.substr(from, text.find(close, from) - from);
}

// SHA-256 and Base64 straight from OpenSSL, apart from the code under test.
std::string independent_csp_hash(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  // A SHA-256 digest has 32 bytes, which makes 44 Base64 characters and a closing zero, so 64
  // bytes are enough.
  unsigned char encoded[64] = {};
  EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded)) + "'";
}

// A bound listener with the state it should expect and the code it should return. Tests start
// wait() first, then send requests from the main thread.
struct CallbackBench : ::testing::Test {
  std::unique_ptr<LoopbackAccountCallback> callback = bind("en");
  // State and code are made from different numbers, so returning one in place of the other would
  // fail the comparison.
  AccountSecret state = testing::test_secret(9);
  std::string code = testing::test_secret_text(5);
  AccountLoginCancellation cancellation;

  // Static, because it runs as the initialiser of the first member, before the others exist. A
  // failed bind is reported and gives null.
  static std::unique_ptr<LoopbackAccountCallback> bind(std::string_view language, LoopbackCallbackLimits limits = {}) {
    auto bound = LoopbackAccountCallback::bind(language, limits);
    EXPECT_TRUE(bound.has_value());
    return bound ? std::move(*bound) : nullptr;
  }
  std::string address() const {
    const std::string uri = callback->redirect_uri();
    return uri.substr(7, uri.size() - 7 - 9);
  }
  std::uint16_t port() const {
    const std::string text = address();
    return static_cast<std::uint16_t>(std::stoi(text.substr(text.find(':') + 1)));
  }
  // launch::async forces a thread of its own; a deferred call would not start until get(), and the
  // browser's side would wait for a page that nobody sends. The thread uses `callback` through the
  // fixture, so a test that wants another listener must replace it before calling this.
  std::future<Received> wait(std::uint64_t seconds = 120) {
    return std::async(std::launch::async, [this, seconds] { return callback->receive(state, seconds, cancellation); });
  }
  // `headers` takes the place of the Host line and is not added to it, which lets a test leave
  // Host out, change it or repeat it. Each header given must end in its own line break.
  std::string request(const std::string& target, const std::string& headers = "") const {
    return "GET " + target + " HTTP/1.1\r\n" + (headers.empty() ? "Host: " + address() + "\r\n" : headers) +
           "User-Agent: test\r\n\r\n";
  }
  std::string good_target() const { return "/callback?code=" + code + "&state=" + std::string(state.expose()); }
  std::string send(const std::string& bytes) { return browser_request(port(), {bytes}); }
};

TEST_F(CallbackBench, RedirectUriNamesTheListener) {
  EXPECT_TRUE(callback->redirect_uri().starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(callback->redirect_uri().ends_with("/callback"));
  EXPECT_GT(port(), 0);
}

// Sends a list of requests that are wrong in the way their label tells, all during a single wait.
// The good redirect at the end must still succeed on that wait, which proves that none of the
// others ended it or used it up.
TEST_F(CallbackBench, IgnoresEveryRequestThatIsNotTheRedirectAndWaitsOn) {
  const std::string s(state.expose());
  std::string other_state = s;
  // Swaps one character for a different letter, so length and alphabet stay right and only the
  // comparison of the whole value can tell.
  other_state[10] = other_state[10] == 'A' ? 'B' : 'A';
  // One character short of the full code.
  const std::string short_code = code.substr(0, 42);
  // The first three are written out by hand because request() fixes the method, the version and
  // the spacing.
  const std::vector<std::pair<std::string, std::string>> ignored{
      {"POST", "POST " + good_target() + " HTTP/1.1\r\nHost: " + address() + "\r\n\r\n"},
      {"HTTP/1.0", "GET " + good_target() + " HTTP/1.0\r\nHost: " + address() + "\r\n\r\n"},
      {"two spaces", "GET  " + good_target() + " HTTP/1.1\r\nHost: " + address() + "\r\n\r\n"},
      {"no query", request("/callback")},
      {"slash after the path", request("/callback/?code=" + code + "&state=" + s)},
      {"other path", request("/callbackx?code=" + code + "&state=" + s)},
      {"fragment", request(good_target() + "#done")},
      {"third name", request(good_target() + "&x=1")},
      {"repeated state", request(good_target() + "&state=" + s)},
      {"repeated code", request("/callback?code=" + code + "&code=" + code + "&state=" + s)},
      {"42-character code", request("/callback?code=" + short_code + "&state=" + s)},
      {"state off by one byte", request("/callback?code=" + code + "&state=" + other_state)},
      {"state longer", request("/callback?code=" + code + "&state=" + s + "A")},
      {"state shorter", request("/callback?code=" + code + "&state=" + s.substr(1))},
      {"no state", request("/callback?code=" + code + "&x=" + s)},
      {"other error", request("/callback?error=server_error&state=" + s)},
      {"host localhost", request(good_target(), "Host: localhost:" + std::to_string(port()) + "\r\n")},
      {"two hosts", request(good_target(), "Host: " + address() + "\r\nHost: " + address() + "\r\n")},
      {"no host", request(good_target(), "Accept: */*\r\n")},
      {"host without port", request(good_target(), "Host: 127.0.0.1\r\n")},
      {"not UTF-8", request(good_target(), "Host: " + address() + "\r\nX-Name: \xff\r\n")},
      {"blank line only", "\r\n\r\n"},
  };
  std::future<Received> received = wait();
  for (const auto& [name, bytes] : ignored) {
    const std::string answer = send(bytes);
    // The label is added to the failure message, as the loop would otherwise not show which
    // request it was.
    EXPECT_EQ(status_line(answer), "HTTP/1.1 400 Bad Request") << name;
    EXPECT_NE(body_of(answer).find("Sign-in request not recognized"), std::string::npos) << name;
  }
  const std::string answer = send(request(good_target()));
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(body_of(answer).find("Sign-in authorized"), std::string::npos);
  // receive() returns the code; the state has served only to recognise the redirect.
  EXPECT_EQ(received.get(), AccountSecret(code));
}

TEST_F(CallbackBench, AcceptsTheRedirectInItsPermittedForms) {
  const std::string s(state.expose());
  // The order of the parameters, the case of the header name, spaces around the host and empty
  // pairs between '&' signs make no difference.
  const std::vector<std::pair<std::string, std::string>> accepted{
      {"state first", request("/callback?state=" + s + "&code=" + code)},
      {"header name in capitals", request(good_target(), "HOST: " + address() + "\r\n")},
      {"spaces around the host", request(good_target(), "host:  " + address() + " \r\n")},
      {"empty pairs skipped", request("/callback?&code=" + code + "&&state=" + s)},
  };
  for (const auto& [name, bytes] : accepted) {
    // An accepted redirect ends receive(), so each form needs a new wait; the same listener serves
    // them one after another.
    std::future<Received> received = wait();
    EXPECT_EQ(status_line(send(bytes)), "HTTP/1.1 200 OK") << name;
    EXPECT_EQ(received.get(), AccountSecret(code)) << name;
  }
}

// The browser sees a normal 200 page although receive() returns an error. This holds for
// access_denied with the right state; the list of ignored requests above shows that server_error
// does not end the wait.
TEST_F(CallbackBench, DeniedRedirectEndsTheWait) {
  std::future<Received> received = wait();
  const std::string answer = send(request("/callback?error=access_denied&state=" + std::string(state.expose())));
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(body_of(answer).find("<h1>Sign-in denied</h1>"), std::string::npos);
  EXPECT_EQ(received.get(), std::unexpected(Kind::AuthorizationDenied));
}

TEST_F(CallbackBench, RequestsMustArriveWholeWithinTheWindow) {
  // The window of 2,000 ms leaves ample room for the pauses used below.
  callback = bind("en", LoopbackCallbackLimits{std::chrono::milliseconds(25), std::chrono::milliseconds(2000)});
  std::future<Received> received = wait();

  // 4,096 bytes without the blank line.
  std::string oversized = "GET /callback?code=" + code + " HTTP/1.1\r\nX-Fill: ";
  // Fills the request up to 4,096 bytes. It has no blank line by then, so it is answered with the
  // 400 page.
  oversized.resize(4096, 'x');
  EXPECT_EQ(status_line(send(oversized)), "HTTP/1.1 400 Bad Request");

  // Pieces that arrive within the window make one request; exactly 4,096 bytes still count.
  std::string padded = "GET " + good_target() + " HTTP/1.1\r\nHost: " + address() + "\r\nX-Fill: ";
  // The fill is what remains after the head so far and the 4 closing bytes. A head of 200 bytes
  // would get 3,892 'x', and 200 + 3,892 + 4 = 4,096.
  padded.append(4096 - padded.size() - 4, 'x').append("\r\n\r\n");
  ASSERT_EQ(padded.size(), 4096u);
  // Pieces of 7, 1,500 and 2,589 bytes; the first cut falls inside the path, after "GET /ca".
  const std::vector<std::string> pieces{padded.substr(0, 7), padded.substr(7, 1500), padded.substr(1507)};
  // Two pauses of 30 ms add up to 60 ms, far below the window.
  EXPECT_EQ(status_line(browser_request(port(), pieces, std::chrono::milliseconds(30))), "HTTP/1.1 200 OK");
  EXPECT_EQ(received.get(), AccountSecret(code));
}

TEST_F(CallbackBench, LateRequestGetsTheNotRecognizedPage) {
  // A short window of 100 ms, so the test need not wait long for it to close.
  callback = bind("en", LoopbackCallbackLimits{std::chrono::milliseconds(25), std::chrono::milliseconds(100)});
  std::future<Received> received = wait();
  // Dropping its last two bytes leaves one line break where the blank line should be, so the
  // request stays unfinished.
  const std::string whole = request(good_target());
  // The blank line never comes: the window closes and the page is sent.
  EXPECT_EQ(status_line(send(whole.substr(0, whole.size() - 2))), "HTTP/1.1 400 Bad Request");
  // The late request did not end the wait, so the same receive() still accepts the whole one.
  EXPECT_EQ(status_line(send(whole)), "HTTP/1.1 200 OK");
  EXPECT_EQ(received.get(), AccountSecret(code));
}

TEST_F(CallbackBench, TimeLimitAndCancel) {
  // A limit of zero seconds expires without a connection having been made.
  EXPECT_EQ(callback->receive(state, 0, cancellation), std::unexpected(Kind::AuthorizationExpired));
  AccountLoginCancellation cancelled;
  cancelled.cancel();
  // The limit has run out here as well, so this fixes the precedence: a cancel is reported before
  // an expiry.
  EXPECT_EQ(callback->receive(state, 0, cancelled), std::unexpected(Kind::LoginCancelled));

  const auto start = std::chrono::steady_clock::now();
  // The deadline is start plus the limit, held to 600 seconds: 5 gives 5, 600 gives 600 and 3600
  // gives 600.
  EXPECT_EQ(callback_deadline(start, 0), start);
  EXPECT_EQ(callback_deadline(start, 5), start + std::chrono::seconds(5));
  EXPECT_EQ(callback_deadline(start, 600), start + std::chrono::seconds(600));
  EXPECT_EQ(callback_deadline(start, 3600), start + std::chrono::seconds(600));
  // The largest value must be cut down before it is added to the time, or the sum would overflow.
  EXPECT_EQ(callback_deadline(start, UINT64_MAX), start + std::chrono::seconds(600));

  // A cancel during the wait is noticed between two looks for a connection.
  std::future<Received> received = wait();
  // The page that comes back proves that receive() is already running, so the cancel below arrives
  // in the middle of a wait.
  EXPECT_EQ(status_line(send("GET / HTTP/1.1\r\n\r\n")), "HTTP/1.1 400 Bad Request");
  cancellation.cancel();
  EXPECT_EQ(received.get(), std::unexpected(Kind::LoginCancelled));
}

// Checks the page and headers of the "not recognized" answer for several language tags, each on a
// listener of its own.
TEST(LoopbackCallbackPages, LanguageHeadersAndPolicy) {
  struct Case {
    std::string language;
    std::string lang;
    std::string title;
  };
  // Only the exact tag "zh-CN" selects Chinese; "zh" and the lower-case "zh-cn" get the English
  // page.
  const std::vector<Case> cases{
      {"zh-CN", "zh-CN", "无法确认登录请求"},
      {"zh", "en", "Sign-in request not recognized"},
      {"zh-cn", "en", "Sign-in request not recognized"},
      {"en", "en", "Sign-in request not recognized"},
  };
  for (const Case& c : cases) {
    auto callback = LoopbackAccountCallback::bind(c.language);
    ASSERT_TRUE(callback.has_value());
    const std::string uri = (*callback)->redirect_uri();
    // The last colon stands before the port, and stoi stops at the slash: "54321/callback" gives
    // 54321.
    const auto port = static_cast<std::uint16_t>(std::stoi(uri.substr(uri.rfind(':') + 1)));
    AccountLoginCancellation cancellation;
    // The lambda refers to variables of this loop pass; get() below joins its work before they go
    // out of scope.
    std::future<Received> received = std::async(std::launch::async, [&] {
      return (*callback)->receive(testing::test_secret(9), 120, cancellation);
    });
    const std::string answer = browser_request(port, {"GET /nowhere HTTP/1.1\r\n\r\n"});
    // The request to an unknown path has not ended the wait, so it takes a cancel to bring
    // receive() back.
    cancellation.cancel();
    EXPECT_EQ(received.get(), std::unexpected(Kind::LoginCancelled));

    const std::string body = body_of(answer);
    EXPECT_TRUE(body.starts_with("<!doctype html><html lang=\"" + c.lang + "\"><head><meta charset=\"utf-8\">"))
        << c.language;
    EXPECT_NE(body.find("<title>" + c.title + "</title>"), std::string::npos) << c.language;
    EXPECT_NE(body.find("<h1>" + c.title + "</h1>"), std::string::npos) << c.language;
    // The header counts bytes, not characters, which differ on the Chinese page.
    EXPECT_EQ(header_value(answer, "Content-Length"), std::to_string(body.size())) << c.language;
    EXPECT_EQ(header_value(answer, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(header_value(answer, "Cache-Control"), "no-store");
    EXPECT_EQ(header_value(answer, "Connection"), "close");
    EXPECT_EQ(header_value(answer, "Referrer-Policy"), "no-referrer");
    EXPECT_EQ(header_value(answer, "X-Content-Type-Options"), "nosniff");

    const std::string script = between(body, "<script>", "</script>");
    const std::string style = between(body, "<style>", "</style>");
    // This script replaces the address in the browser's history with the bare path, which drops
    // the query with the code and the state.
    EXPECT_EQ(script, "history.replaceState(null,'',location.pathname);");
    // The policy permits the inline script and style by hash alone. The hash covers the exact text
    // between the tags, so a single changed space in the page without a new hash would make the
    // browser block it.
    EXPECT_EQ(header_value(answer, "Content-Security-Policy"),
              "default-src 'none'; script-src " + independent_csp_hash(script) + "; style-src " +
                  independent_csp_hash(style) + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  }
}

// Follows a successful redirect to its Chinese page; the test above sees only the page for
// unrecognised requests.
TEST(LoopbackCallbackPages, ChineseOutcomePages) {
  auto callback = LoopbackAccountCallback::bind("zh-CN");
  ASSERT_TRUE(callback.has_value());
  const std::string uri = (*callback)->redirect_uri();
  const std::string address = uri.substr(7, uri.size() - 16);
  const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(address.find(':') + 1)));
  const AccountSecret state = testing::test_secret(9);
  AccountLoginCancellation cancellation;
  // The wait must be running before the request is sent, because browser_request blocks until the
  // page has come and the connection is closed.
  std::future<Received> received =
      std::async(std::launch::async, [&] { return (*callback)->receive(state, 120, cancellation); });
  const std::string answer = browser_request(
      port, {"GET /callback?code=" + testing::test_secret_text(5) + "&state=" + std::string(state.expose()) +
             " HTTP/1.1\r\nHost: " + address + "\r\n\r\n"});
  // The text sent as the code must come back as the secret made from the same number.
  EXPECT_EQ(received.get(), testing::test_secret(5));
  const std::string body = body_of(answer);
  EXPECT_NE(body.find("<h1>登录授权已确认</h1><p>请返回应用查看登录结果。如果你从命令行发起登录，请回到终端继续。</p>"
                      "<small>你可以关闭此页面。</small>"),
            std::string::npos);
  // These characters take three bytes each in UTF-8, so a length counted in characters would be
  // too small and cut the page off.
  EXPECT_EQ(header_value(answer, "Content-Length"), std::to_string(body.size()));
}

}  // namespace
}  // namespace orvane::host_services
