/*
 * Runs a small single-connection HTTP listener that waits for a browser redirect and turns it into
 * an authorization code or an error. Binding fixes the port and derives the redirect address and
 * the expected Host value from it, so the address can be given out before receiving starts.
 * Receiving then loops: accept, check the peer, read the head under a time window, have it parsed,
 * answer, and act on the outcome. The listener does not block while accepted connections do, which
 * lets the loop watch its deadline and the cancellation.
 */
#include "orvane/host-services/account_callback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>

#include "account_callback_request.hpp"
#include "orvane/base/secret_buffer.hpp"

namespace orvane::host_services {

using account_contracts::AccountError;
using account_contracts::AccountSecret;
using Kind = AccountError::Kind;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t max_wait_seconds = account_contracts::max_browser_callback_seconds;
constexpr std::size_t max_request_bytes = 4096;
constexpr std::size_t read_chunk_bytes = 512;
constexpr int listen_backlog = 16;

bool loopback_peer(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
  }
  return false;
}

// Splits the limit into seconds and microseconds: 250 ms becomes 0 and 250,000. The limit must be
// above zero, because the socket API takes a zero value as no time-out.
bool set_time_out(int fd, int option, std::chrono::milliseconds limit) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(limit.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) == 0;
}

// Makes the connection blocking, so the two time-outs take effect instead of calls failing at once
// with EAGAIN.
bool prepare_connection(int fd, std::chrono::milliseconds limit) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 && set_time_out(fd, SO_RCVTIMEO, limit) &&
         set_time_out(fd, SO_SNDTIMEO, limit);
}

// Reads until the blank line that ends the head; false when the window ends, the peer stops or
// fails, or 4,096 bytes come without it.
bool read_request(int fd, std::chrono::milliseconds window, base::SecretBuffer& request) {
  // The end is fixed once, so a peer that sends byte by byte cannot extend the window.
  const Clock::time_point window_end = Clock::now() + window;
  std::array<std::uint8_t, read_chunk_bytes> scratch{};
  bool complete = false;
  while (!complete && request.size() < max_request_bytes) {
    // Rounding up turns a remainder of 0.4 ms into 1 ms; rounding down would give 0 and end the
    // read early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(window_end - Clock::now());
    if (left.count() <= 0) break;
    pollfd wanted{fd, POLLIN, 0};
    const int ready = ::poll(&wanted, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    base::secure_zero(scratch.data(), scratch.size());
    // Keeps the total within the cap: with 4,000 bytes held, at most 96 more are read.
    const std::size_t wanted_bytes = std::min(scratch.size(), max_request_bytes - request.size());
    const ssize_t got = ::recv(fd, scratch.data(), wanted_bytes, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    request.append(std::span<const std::uint8_t>(scratch.data(), static_cast<std::size_t>(got)));
    // Searches everything received so far, since the blank line may be split between two reads.
    complete = request.view().find("\r\n\r\n") != std::string_view::npos;
  }
  base::secure_zero(scratch.data(), scratch.size());
  return complete;
}

// A send may take only part of the text, so the rest is retried. Errors and time-outs just end the
// writing, and the login's outcome does not depend on the page arriving. MSG_NOSIGNAL makes a
// closed peer an error rather than a SIGPIPE that could end the process.
void write_text_fully(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

// Clamping before the conversion also keeps a huge limit from overflowing the duration.
Clock::time_point callback_deadline(Clock::time_point start, std::uint64_t time_limit_seconds) {
  return start + std::chrono::seconds(std::min(time_limit_seconds, max_wait_seconds));
}

std::expected<std::unique_ptr<LoopbackAccountCallback>, AccountError> LoopbackAccountCallback::bind(
    std::string_view language, LoopbackCallbackLimits limits) {
  base::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(Kind::ServiceUnavailable);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for a free port; getsockname below replaces it with the real one.
  address.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), listen_backlog) != 0) {
    return std::unexpected(Kind::ServiceUnavailable);
  }
  // Without O_NONBLOCK, accept4 would wait for a connection and the loop in `receive` could see
  // neither deadline nor cancellation.
  const int flags = ::fcntl(listener.get(), F_GETFL);
  socklen_t length = sizeof address;
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.sin_family != AF_INET) {
    return std::unexpected(Kind::ServiceUnavailable);
  }
  std::array<char, INET_ADDRSTRLEN> host{};
  if (::inet_ntop(AF_INET, &address.sin_addr, host.data(), host.size()) == nullptr) {
    return std::unexpected(Kind::ServiceUnavailable);
  }
  std::string authority = std::string(host.data()) + ":" + std::to_string(ntohs(address.sin_port));
  std::expected<Url, base::Error> redirect = Url::parse("http://" + authority + "/callback");
  if (!redirect) return std::unexpected(Kind::ServiceUnavailable);
  return std::make_unique<LoopbackAccountCallback>(std::move(listener), std::move(authority), std::move(*redirect),
                                                   language == "zh-CN", limits);
}

std::string LoopbackAccountCallback::redirect_uri() { return "http://" + address_ + "/callback"; }

std::expected<AccountSecret, AccountError> LoopbackAccountCallback::receive(
    const AccountSecret& expected_state, std::uint64_t time_limit_seconds,
    const account_contracts::AccountLoginCancellation& cancellation) {
  if (cancellation.is_cancelled()) return std::unexpected(Kind::LoginCancelled);
  const Clock::time_point deadline = callback_deadline(Clock::now(), time_limit_seconds);
  while (true) {
    // Checked only between connections, so a pause or a connection already being served can run
    // past the deadline. A limit of zero expires before the first accept.
    if (Clock::now() >= deadline) return std::unexpected(Kind::AuthorizationExpired);
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    base::UniqueFd connection(
        ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC));
    if (!connection) {
      // A connection that its peer dropped before it was accepted is as good as none.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        return std::unexpected(Kind::ServiceUnavailable);
      }
      // Keeps the loop from spinning while idle and bounds how late a cancel is noticed then.
      std::this_thread::sleep_for(limits_.poll_interval);
      if (cancellation.is_cancelled()) return std::unexpected(Kind::LoginCancelled);
      continue;
    }
    if (!loopback_peer(peer)) {
      connection.reset();
      if (cancellation.is_cancelled()) return std::unexpected(Kind::LoginCancelled);
      continue;
    }
    if (!prepare_connection(connection.get(), limits_.request_window)) {
      return std::unexpected(Kind::ServiceUnavailable);
    }

    account_callback::Outcome outcome;
    {
      // The inner scope drops the request bytes, and so wipes them, before the answer is written.
      // An incomplete request is not parsed; `outcome` keeps its initial value and an answer is
      // still sent.
      base::SecretBuffer request;
      if (read_request(connection.get(), limits_.request_window, request)) {
        outcome = account_callback::parse_request(request.view(), redirect_, address_, expected_state);
      }
    }
    // Answering comes before acting on the outcome, so the browser is sent its page even when
    // `receive` is about to return.
    write_text_fully(connection.get(), account_callback::render_response(outcome.kind, chinese_));
    ::shutdown(connection.get(), SHUT_WR);
    connection.reset();

    switch (outcome.kind) {
      case account_callback::OutcomeKind::Code:
        return std::move(outcome.code);
      case account_callback::OutcomeKind::Denied:
        return std::unexpected(Kind::AuthorizationDenied);
      case account_callback::OutcomeKind::Ignored:
        // Leaves only the switch: after the cancellation check the loop goes on to the next
        // connection.
        break;
    }
    if (cancellation.is_cancelled()) return std::unexpected(Kind::LoginCancelled);
  }
}

}  // namespace orvane::host_services
