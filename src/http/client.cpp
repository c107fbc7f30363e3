/*
 * Sends one POST over a fresh TCP connection and collects the reply. post_once drives the connect,
 * the write and each read through an Exchange, which runs its private io_context until that
 * operation's handler fires or the time-out passes. Reading stops once the body reaches the head's
 * Content-Length, at end of stream, or on an error. content_length and status_of then read the
 * head.
 */
#include "http/client.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <cctype>
#include <chrono>
#include <functional>
#include <system_error>

namespace ostrel::http {

namespace {

// Cap on all bytes received, head and body together: 1 << 20 is 1048576.
constexpr size_t kMaxReply = 1 << 20;

using asio::ip::tcp;

// Runs one asynchronous step to completion or until the time-out, after which
// the socket is closed so that the step ends with an error.
class Exchange {
 public:
  explicit Exchange(double timeout_sec)
      : socket_(io_),
        timeout_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(timeout_sec))) {}

  tcp::socket& socket() { return socket_; }

  // `start` begins one operation and hands it the completion handler.
  template <class Start>
  std::error_code step(Start start, size_t* transferred = nullptr) {
    // Stays empty when the handler has not run within the time-out, which is how a time-out is
    // told apart from an error.
    std::optional<std::error_code> result;
    size_t n = 0;
    start([&](const std::error_code& ec, size_t count) {
      result = ec;
      n = count;
    });
    // The previous run_for left the context stopped, so it must be restarted before each step.
    io_.restart();
    io_.run_for(timeout_);
    if (!result) {
      std::error_code ignored;
      // Closing the socket cancels the pending operation, and running the context once more lets
      // its handler run now, while result and n, captured by reference, still exist.
      socket_.close(ignored);
      io_.restart();
      io_.run();  // lets the cancelled operation finish
      return std::make_error_code(std::errc::timed_out);
    }
    if (transferred) *transferred = n;
    return *result;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  std::chrono::steady_clock::duration timeout_;
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The Content-Length of a reply head, when it gives a plain decimal one.
std::optional<size_t> content_length(std::string_view head) {
  // The search starts after the first CRLF, so the status line is never taken for a header.
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos) {
    size_t start = pos + 2;
    size_t end = head.find("\r\n", start);
    std::string_view line =
        head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && iequals(line.substr(0, colon), "content-length")) {
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      // Longer values are refused rather than summed.
      if (v.empty() || v.size() > 15) return std::nullopt;
      size_t n = 0;
      for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<size_t>(c - '0');
      }
      return n;
    }
    // When no CRLF follows the last line, end is npos and the loop ends.
    pos = end;
  }
  return std::nullopt;
}

// "HTTP/1.x NNN ..." -> NNN; 0 when the line is not a status line.
int status_of(std::string_view head) {
  if (!head.starts_with("HTTP/")) return 0;
  size_t sp = head.find(' ');
  // Three characters must follow the first space. For "HTTP/1.0 200 OK", sp is 8, the digits sit
  // at 9 to 11, and head[12] is a space.
  if (sp == std::string_view::npos || head.size() < sp + 4) return 0;
  int code = 0;
  for (size_t i = sp + 1; i < sp + 4; ++i) {
    char c = head[i];
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  // A fourth digit, as in "HTTP/1.0 2000", is refused.
  if (head.size() > sp + 4 && head[sp + 4] != ' ' && head[sp + 4] != '\r') return 0;
  return code;
}

}  // namespace

std::optional<ClientReply> post_once(std::string_view address, uint16_t port,
                                     std::string_view target, std::string_view content_type,
                                     std::string_view body, double timeout_sec) {
  std::error_code ec;
  asio::ip::address ip = asio::ip::make_address(std::string(address), ec);
  if (ec) return std::nullopt;
  tcp::endpoint endpoint(ip, port);

  Exchange ex(timeout_sec);
  tcp::socket& sock = ex.socket();
  if (ex.step([&](auto handler) {
        sock.async_connect(endpoint,
                           [handler](const std::error_code& e) mutable { handler(e, 0); });
      }))
    return std::nullopt;

  // An IPv6 literal needs brackets in Host, as in "[::1]:8080".
  std::string host = ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
  std::string request;
  request.append("POST ").append(target).append(" HTTP/1.0\r\n");
  request.append("Host: ").append(host).append(":").append(std::to_string(port)).append("\r\n");
  request.append("Content-Type: ").append(content_type).append("\r\n");
  request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
  request.append(body);
  if (ex.step([&](auto handler) { asio::async_write(sock, asio::buffer(request), handler); }))
    return std::nullopt;

  std::string received;
  size_t head_end = std::string::npos;
  std::optional<size_t> length;
  char buf[8192];
  for (;;) {
    size_t n = 0;
    std::error_code rc =
        ex.step([&](auto handler) { sock.async_read_some(asio::buffer(buf), handler); }, &n);
    received.append(buf, n);
    // Checked after every read, so no more than one read buffer beyond the cap is ever held.
    if (received.size() > kMaxReply) return std::nullopt;
    if (head_end == std::string::npos) {
      head_end = received.find("\r\n\r\n");
      if (head_end != std::string::npos)
        length = content_length(std::string_view(received).substr(0, head_end));
    }
    // With head_end 100 and a length of 5, this breaks once received holds 109 bytes. The check
    // comes before the error test, so bytes that arrived with an error still count.
    if (head_end != std::string::npos && length && received.size() - (head_end + 4) >= *length)
      break;
    // Without a Content-Length, the body runs until the peer closes.
    if (rc == asio::error::eof) break;
    if (rc) return std::nullopt;
  }
  if (head_end == std::string::npos) return std::nullopt;

  ClientReply reply;
  reply.status = status_of(std::string_view(received).substr(0, head_end));
  // A status of 0 means the head had no valid status line.
  if (reply.status == 0) return std::nullopt;
  reply.body = received.substr(head_end + 4);
  // Bytes beyond the announced length are dropped.
  if (length && reply.body.size() > *length) reply.body.resize(*length);
  return reply;
}

}  // namespace ostrel::http
