#include "app/notice.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <mutex>
#include <thread>

#include "app/hub.h"
#include "json/reader.h"
#include "store/clock.h"

namespace ostrel::app {
namespace {

using asio::ip::tcp;

// Answers every connection on 127.0.0.1 with the same bytes, or, when silent,
// holds it open without a word.  Keeps the last request it read.
class CannedServer {
 public:
  // Port 0 lets the system pick a free port, which port() reads back. accept() queues an accept
  // before the thread calls io_.run(), so run() has pending work and does not return at once.
  explicit CannedServer(std::string reply, bool silent = false)
      : reply_(std::move(reply)),
        silent_(silent),
        acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  // stop() makes run() return even while an accept is still pending, so join() can finish.
  ~CannedServer() {
    io_.stop();
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // The lock is needed because serve() writes request_ on the io thread while the test reads it on
  // its own thread.
  std::string last_request() {
    std::lock_guard<std::mutex> lock(mu_);
    return request_;
  }

 private:
  // Each completion queues the next accept, so one server answers connection after connection in
  // turn. An error ends the chain without queuing another.
  void accept() {
    acceptor_.async_accept([this](std::error_code ec, tcp::socket sock) {
      if (ec) return;
      // A silent server keeps the socket alive in held_, so the client sees neither a reply nor a
      // close and must give up on its own timeout.
      if (silent_) {
        held_.push_back(std::move(sock));
      } else {
        serve(sock);
      }
      accept();
    });
  }
  // Blocking is fine here: one client at a time, and it sends all at once.
  void serve(tcp::socket& sock) {
    std::string got;
    char buf[1024];
    std::error_code ec;
    for (;;) {
      size_t end = got.find("\r\n\r\n");
      // Four bytes skip the blank line and two more cover the "{}" body. For example, with
      // "\r\n\r\n" found at index 80, reading stops once 86 bytes are in.
      if (end != std::string::npos && got.size() >= end + 4 + 2) break;  // the two-byte body
      size_t n = sock.read_some(asio::buffer(buf), ec);
      if (ec) break;
      got.append(buf, n);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      request_ = got;
    }
    // Errors from the write and the shutdown go into ec and are ignored. The shutdown is what ends
    // a body sent without Content-Length.
    asio::write(sock, asio::buffer(reply_), ec);
    sock.shutdown(tcp::socket::shutdown_both, ec);
  }

  std::string reply_;
  bool silent_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<tcp::socket> held_;
  std::mutex mu_;
  std::string request_;  // GUARDED_BY(mu_)
  std::thread thread_;
};

// Builds a raw HTTP/1.0 response. With with_length false there is no Content-Length, so the client
// must read the body until the connection closes.
std::string reply(int status, std::string_view reason, std::string_view body,
                  bool with_length = true) {
  std::string r = "HTTP/1.0 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  r += "Content-Type: text/plain; charset=utf-8\r\n";
  if (with_length) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "\r\n";
  r += body;
  return r;
}

// The cases cover each status class, blanks in the body, a body ended only by the close, and
// invalid UTF-8 before the match. They also cover a missing ok member, an ok that is false or
// text, a tab that is not removed, a reply without a status line, and a server that closes without
// writing anything.
TEST(DuplicateNotice, ConfirmedOnlyByA2xxReplyWithOkTrue) {
  struct Case {
    std::string raw;
    bool confirmed;
    const char* what;
  };
  const Case cases[] = {
      {reply(200, "OK", R"({"ok":true,"alert":true,"seq":1})"), true, "the hub's own reply"},
      {reply(200, "OK", R"({"ok": true, "alert": true})"), true, "a blank after the colon"},
      {reply(200, "OK", R"({ "ok" :  true })"), true, "blanks everywhere"},
      {reply(201, "Created", R"({"ok":true})"), true, "any 2xx"},
      {reply(200, "OK", R"({"ok":true})", false), true, "body until the close, no length"},
      {reply(200, "OK", "\xFF{\"ok\":true}"), true, "invalid UTF-8 elsewhere"},
      {reply(404, "Not Found", R"({"ok":true})"), false, "404"},
      {reply(302, "Found", R"({"ok":true})"), false, "a redirect"},
      {reply(500, "Internal Server Error", R"({"ok":true})"), false, "500"},
      {reply(200, "OK", R"({"alert":true,"seq":1})"), false, "no ok member"},
      {reply(200, "OK", R"({"ok":false})"), false, "ok false"},
      {reply(200, "OK", "{\"ok\":\ttrue}"), false, "a tab is not removed"},
      {reply(200, "OK", R"({"ok":"true"})"), false, "ok as text"},
      {reply(200, "OK", ""), false, "empty body"},
      {"hello\r\n\r\n{\"ok\":true}", false, "no status line"},
      {"", false, "closed without a reply"},
  };
  // SCOPED_TRACE labels a failure with the case's description. A fresh server is built and torn
  // down for every case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CannedServer server(c.raw);
    EXPECT_EQ(send_duplicate_notice(server.port(), 2.0), c.confirmed);
  }
}

TEST(DuplicateNotice, SendsTheNoticeRequest) {
  CannedServer server(reply(200, "OK", R"({"ok":true})"));
  ASSERT_TRUE(send_duplicate_notice(server.port(), 2.0));
  std::string req = server.last_request();
  EXPECT_EQ(req.rfind("POST /v1/duplicate HTTP/1.", 0), 0u) << req;
  EXPECT_NE(req.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << req;
  EXPECT_NE(req.find("\r\nContent-Length: 2\r\n"), std::string::npos) << req;
  // The last six bytes are the four of the blank line followed by the two-byte body "{}".
  EXPECT_EQ(req.substr(req.size() - 6), "\r\n\r\n{}") << req;
}

TEST(DuplicateNotice, FailsOnADeadPortAndOnSilence) {
  // The acceptor closes at the end of the block, so nothing listens on the port it held and the
  // connection is refused. The silent server then forces the 0.3 s timeout to run out.
  uint16_t dead = 0;
  {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    dead = a.local_endpoint().port();
  }
  EXPECT_FALSE(send_duplicate_notice(dead, 2.0));

  CannedServer silent("", /*silent=*/true);
  EXPECT_FALSE(send_duplicate_notice(silent.port(), 0.3));
}

// start_server returns an empty string on success. Port 0 lets the hub bind any free port, read
// back through bound_port(). The notice here uses the default timeout, and the alert sequence
// moves from none to 1.
TEST(DuplicateNotice, TheRunningHubConfirmsAndShowsTheAlert) {
  store::FakeClock clock;
  Hub hub(clock);
  ASSERT_EQ(hub.service.start_server("127.0.0.1", 0), "");
  EXPECT_FALSE(hub.relay.peek_ui_alert());
  EXPECT_TRUE(send_duplicate_notice(hub.service.bound_port()));
  EXPECT_EQ(hub.relay.peek_ui_alert(),
            std::optional<std::string>("すでに起動中です（二重起動を検出しました）"));
  EXPECT_EQ(hub.relay.ui_alert_seq(), 1);
  hub.service.stop_server();
}

// Only U+0020 is removed before the search: a newline still breaks the match, the key is
// case-sensitive, and any surrounding text is allowed.
TEST(DuplicateNotice, BodyCheck) {
  EXPECT_TRUE(notice_confirmed(R"({"ok": true})"));
  EXPECT_TRUE(notice_confirmed("{\"ok\"  :\x20\x20true}"));
  EXPECT_TRUE(notice_confirmed("junk \"ok\":truex"));  // contains is enough
  EXPECT_FALSE(notice_confirmed("{\"ok\":\ntrue}"));
  EXPECT_FALSE(notice_confirmed(R"({"OK":true})"));
  EXPECT_FALSE(notice_confirmed(""));
}

// 18765 is the default port. Text that holds a number is converted. 1024 and 65535 are kept as the
// inclusive bounds. 80, 65536, text that is no number, null, and a number too large for int64_t
// all fall back to the default.
TEST(DuplicateNotice, PortFromTheSettings) {
  struct Case {
    const char* settings;
    int64_t port;
  };
  const Case cases[] = {
      {"{}", 18765},
      {R"({"port": 20000})", 20000},
      {R"({"port": "20000"})", 20000},
      {R"({"port": 1024})", 1024},
      {R"({"port": 65535})", 65535},
      {R"({"port": 80})", 18765},
      {R"({"port": 65536})", 18765},
      {R"({"port": "abc"})", 18765},
      {R"({"port": null})", 18765},
      {R"({"port": 99999999999999999999})", 18765},
  };
  for (const Case& c : cases) {
    // The settings record is the object parsed from the JSON text. The ASSERT stops the case
    // before object() is called on anything else.
    std::optional<json::Value> v = json::read(c.settings);
    ASSERT_TRUE(v && v->is_object());
    EXPECT_EQ(notice_port(v->object()), c.port) << c.settings;
  }
}

}  // namespace
}  // namespace ostrel::app
