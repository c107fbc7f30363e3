// A real Service on a free loopback port, driven with raw bytes over sockets.

#include "http/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/hub.h"
#include "json/reader.h"
#include "monitor/page.h"
#include "support/raw_http.h"

namespace ostrel::http {
namespace {

using test::http_get;
using test::http_post;
using test::raw_exchange;
using test::RawReply;
using ::testing::HasSubstr;

// The bodies below are compared whole, byte for byte, so any change in the server's wording or key
// order must be mirrored here.
constexpr const char* kNotFound = R"({"ok":false,"error":"not found"})";
constexpr const char* kInvalidJson = R"({"ok":false,"error":"invalid json"})";
constexpr const char* kForbidden = R"({"ok":false,"error":"forbidden"})";
// The body publish answers when a required field is missing, with status 200; it also appears
// whenever the body is never read, so publish sees an empty object.
constexpr const char* kPublishRefused =
    R"({"ok":false,"error":"channel, event(open|close), ticket required"})";

// No Content-Length is added, so the caller controls the length headers alone; each header in
// `headers` must end in CRLF, since only the one blank line is appended. Example: post_with("/x",
// "A: 1\r\n", "b") gives "POST /x HTTP/1.0\r\nA: 1\r\n\r\nb".
std::string post_with(std::string_view target, std::string_view headers, std::string_view body) {
  return "POST " + std::string(target) + " HTTP/1.0\r\n" + std::string(headers) + "\r\n" +
         std::string(body);
}

// The names of the reply's headers, in order.
std::vector<std::string> header_names(const RawReply& r) {
  // Starts at the first CRLF, so the status line is skipped; each pass takes the text after a line
  // break up to the next colon.
  std::vector<std::string> names;
  size_t pos = r.head.find("\r\n");
  while (pos != std::string::npos) {
    size_t start = pos + 2;
    size_t colon = r.head.find(':', start);
    // Reached after the last header, where no colon follows, so the blank line ending the head
    // adds no name.
    if (colon == std::string::npos) break;
    names.push_back(r.head.substr(start, colon - start));
    // Searching from `start` finds the end of the current line, so a colon inside a value, as in
    // the Date header, never starts a name.
    pos = r.head.find("\r\n", start);
  }
  return names;
}

// A body that is not a JSON object marks the test failed and shows the body, but returns an empty
// object, so callers go on and count zero events instead of crashing.
json::Object body_object(const RawReply& r) {
  auto v = json::read(r.body);
  EXPECT_TRUE(v && v->is_object()) << r.body;
  return v && v->is_object() ? v->object() : json::Object{};
}

// Zero when "events" is missing or not an array, so an error reply reads as no events.
size_t event_count(const RawReply& pull) {
  json::Object o = body_object(pull);
  const json::Value* events = o.find("events");
  return events && events->is_array() ? events->array().size() : 0;
}

// Connected, not timed out and not one byte received: the server closed the connection without a
// reply. A silent server would set timed_out instead, and a refused connect clears connected.
bool abandoned(const RawReply& r) { return r.connected && !r.timed_out && r.bytes.empty(); }

// A blocking client socket with a time limit on every wait (Asio, so that it
// runs on Windows too).
class Client {
 public:
  // receive_buffer: a small window keeps most of a large reply queued at the
  // server until the client reads.
  explicit Client(uint16_t port, int receive_buffer = 0) {
    // Opened before connecting so that the receive buffer is set before the handshake. error_
    // keeps the outcome, and connect is tried only if nothing failed so far.
    socket_.open(asio::ip::tcp::v4(), error_);
    if (receive_buffer > 0)
      socket_.set_option(asio::socket_base::receive_buffer_size(receive_buffer), error_);
    if (!error_) socket_.connect({asio::ip::address_v4::loopback(), port}, error_);
  }
  bool connected() const { return !error_; }

  // asio::write keeps writing until every byte is sent or an error occurs; the error is returned
  // rather than thrown.
  std::error_code send(std::string_view bytes) {
    std::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    return ec;
  }

  // Appends what arrives within `timeout` to `out`; returns asio::error::eof
  // at an orderly end, timed_out when nothing came.
  std::error_code receive(std::string& out,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // One read per call. `buf`, `result` and `done` live on this stack frame, and the handler
    // writes to them.
    char buf[16384];
    std::error_code result;
    size_t got = 0;
    bool done = false;
    socket_.async_read_some(asio::buffer(buf), [&](const std::error_code& ec, size_t n) {
      result = ec;
      got = n;
      done = true;
    });
    // A previous run_for or run leaves the io_context stopped; without restart the next wait would
    // return at once.
    io_.restart();
    io_.run_for(timeout);
    // On timeout the read is cancelled and the io_context run until the handler has finished, so
    // it never writes into `buf` after this frame is gone. Bytes that arrived just before the
    // cancel are still appended, but the result reads timed_out.
    if (!done) {
      socket_.cancel();
      io_.restart();
      io_.run();
      result = asio::error::timed_out;
    }
    out.append(buf, got);
    return result;
  }

  void close() {
    std::error_code ignored;
    socket_.close(ignored);
  }

 private:
  // Declared before socket_, so it is built first and destroyed last, as the socket needs.
  asio::io_context io_;
  asio::ip::tcp::socket socket_{io_};
  std::error_code error_;
};

// How the server ended a connection: with an orderly close (the peer reads
// end of stream) or with a reset, which on many systems destroys a reply
// that has not been read yet.
struct Ending {
  std::string bytes;
  bool orderly = false;
};

// Reads until any error. Only end of stream counts as orderly; a reset or a 5 s silence leaves
// orderly false. A failed connect returns empty bytes, not orderly.
Ending exchange_until_end(uint16_t port, std::string_view request, int receive_buffer = 0,
                          std::chrono::milliseconds read_after = {}) {
  Ending e;
  Client client(port, receive_buffer);
  if (!client.connected()) return e;
  client.send(request);
  // The default of zero returns at once; a delay lets the server finish its reply before the
  // client reads anything.
  std::this_thread::sleep_for(read_after);
  std::error_code ec;
  while (!ec) ec = client.receive(e.bytes);
  e.orderly = ec == asio::error::eof;
  return e;
}

// Each test gets its own Hub with a fake clock and a server on a free loopback port.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose; bound_port then reports the port actually bound.
    ASSERT_EQ(hub.service.start_server("127.0.0.1", 0), "");
    port = hub.service.bound_port();
    ASSERT_NE(port, 0);
  }

  RawReply get(std::string_view target) { return http_get(port, target); }
  RawReply post(std::string_view target, std::string_view body) {
    return http_post(port, target, body);
  }
  RawReply raw(std::string_view bytes, double timeout = 5.0) {
    return raw_exchange(port, bytes, timeout);
  }

  // The JSON is built by concatenation without escaping, so `channel` must not contain quotes or
  // backslashes. A second publish with the same ticket replaces the first.
  void publish(std::string_view channel, int ticket) {
    std::string body = R"({"channel":")" + std::string(channel) + R"(","event":"open","ticket":)" +
                       std::to_string(ticket) + "}";
    RawReply r = post("/v1/publish", body);
    ASSERT_EQ(r.status, 200);
    ASSERT_THAT(r.body, HasSubstr(R"("ok":true)"));
  }

  // Declared before hub, which is built from it, so the clock outlives the hub.
  store::FakeClock clock;
  app::Hub hub{clock};
  uint16_t port = 0;
};

// The request says HTTP/1.1 and carries a Host header, yet the reply is HTTP/1.0 with a fixed set
// of headers in a fixed order.
TEST_F(ServiceTest, JsonReplyHead) {
  // Version in the request line does not matter: replies are HTTP/1.0.
  RawReply r = raw("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.head.substr(0, r.head.find("\r\n")), "HTTP/1.0 200 OK");
  EXPECT_EQ(header_names(r), (std::vector<std::string>{"Server", "Date", "Content-Type",
                                                       "Content-Length", "Connection"}));
  EXPECT_EQ(r.header("Server"), "OstrelHub/2.0.0");
  // The Date header must be in the IMF-fixdate form of HTTP, always in GMT.
  EXPECT_TRUE(std::regex_match(
      *r.header("Date"),
      std::regex(
          R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)")))
      << *r.header("Date");
  // JSON replies are sent as text/plain, not application/json.
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_EQ(r.body, R"({"ok":true,"version":"2.0.0"})");
  // /v1/health is another name for /health.
  EXPECT_EQ(get("/v1/health").body, r.body);
}

TEST_F(ServiceTest, MonitorPageIsAByteReply) {
  // An absolute-form target, a query and repeated slashes all still reach the page.
  for (const char* target :
       {"/", "/monitor", "/monitor/", "///", "/?x=1", "http://127.0.0.1/monitor"}) {
    SCOPED_TRACE(target);
    RawReply r = get(target);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(header_names(r),
              (std::vector<std::string>{"Server", "Date", "Content-Type", "Content-Length",
                                        "Cache-Control", "Connection"}));
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.body, monitor::monitor_page_html());
  }
}

TEST_F(ServiceTest, PathsAreNormalisedButCaseSensitive) {
  publish("c", 1);
  // A trailing slash, a doubled slash, a ";param" segment, a leading "//" and a fragment are all
  // removed before routing.
  for (const char* target :
       {"/v1/pull?channel=c", "/v1/pull/?channel=c", "/v1/pull//?channel=c", "/v1/pull;x?channel=c",
        "//v1/pull?channel=c", "/v1/pull?channel=c#frag"}) {
    SCOPED_TRACE(target);
    RawReply r = get(target);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(event_count(r), 1u);
  }
  for (const char* target :
       {"/V1/PULL?channel=c", "/v1/pul", "/v1/%70ull?channel=c", "/v1/duplicate"}) {
    SCOPED_TRACE(target);
    RawReply r = get(target);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, kNotFound);
  }
  // Confirms that the GET of /v1/duplicate had no effect on the store.
  EXPECT_FALSE(hub.relay.peek_ui_alert().has_value());  // GET /v1/duplicate raised nothing
}

TEST_F(ServiceTest, PullQueryValues) {
  // 25 events, so the default limit of 20 is visible in the first case.
  for (int t = 1; t <= 25; ++t) publish("c", t);
  struct Case {
    const char* target;
    size_t events;
  } cases[] = {
      {"/v1/pull?channel=c", 20},
      {"/v1/pull?channel=c&limit=", 20},  // empty value: absent
      {"/v1/pull?channel=c&limit=007", 7},
      {"/v1/pull?limit=3&channel=c&limit=9", 3},  // first value wins
      {"/v1/pull?channel=c&channel=other", 20},
      {"/v1/pull?channel=other&channel=c", 0},
      {"/v1/pull?channel=c&limit=%EF%BC%94", 4},  // full-width 4
  };
  for (const Case& c : cases) EXPECT_EQ(event_count(get(c.target)), c.events) << c.target;

  // A missing channel is reported in the body with status 200, not as an HTTP error.
  RawReply missing = get("/v1/pull?limit=5");
  EXPECT_EQ(missing.status, 200);
  EXPECT_THAT(missing.body, HasSubstr(R"("error":"channel required")"));
}

TEST_F(ServiceTest, QueryDecodingOfChannelNames) {
  publish("x y", 1);
  // Both '+' and %20 decode to the space in the published name "x y".
  EXPECT_EQ(event_count(get("/v1/pull?channel=x+y")), 1u);
  EXPECT_EQ(event_count(get("/v1/pull?channel=x%20y")), 1u);

  // A percent-encoded UTF-8 name is decoded; replies carry it as \u escapes
  // and stay ASCII.
  RawReply w = get("/v1/watch?channel=%E3%81%82");
  ASSERT_EQ(w.status, 200);
  EXPECT_THAT(w.body, HasSubstr(R"("channel":"\u3042")"));
  // Every byte of the reply must be below 0x80.
  for (char c : w.body) EXPECT_LT(static_cast<unsigned char>(c), 0x80);

  // A malformed escape is kept as literal text, while a valid escape of a byte that is not UTF-8
  // becomes U+FFFD.
  EXPECT_THAT(get("/v1/watch?channel=%zz").body, HasSubstr(R"("channel":"%zz")"));
  EXPECT_THAT(get("/v1/watch?channel=%ff").body, HasSubstr(R"("channel":"\ufffd")"));
  // With no channel parameter the name is empty, and the reply is still a normal one.
  EXPECT_THAT(get("/v1/watch").body, HasSubstr(R"("channel":"")"));
}

TEST_F(ServiceTest, BadLimitAbandonsAndTheServerGoesOn) {
  // A limit that is not an integer makes the request fail with an exception: the connection is
  // closed without a reply, and one line is logged with the prefix below.
  for (const char* target : {"/v1/pull?channel=c&limit=abc", "/v1/pull?channel=c&limit=2.5",
                             "/v1/pull?limit=abc", "/v1/pull?limit=1e3"}) {
    SCOPED_TRACE(target);
    ::testing::internal::CaptureStderr();
    RawReply r = get(target);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(abandoned(r)) << r.bytes;
    EXPECT_THAT(err, HasSubstr("OstrelHub: request abandoned: "));
    // Exactly one newline, so each bad request logs exactly one line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    // Checked after each bad request, so no failure stops the server.
    EXPECT_EQ(get("/health").status, 200);
  }
  EXPECT_TRUE(hub.service.server_running());
}

TEST_F(ServiceTest, ContentLengthRules) {
  // No length, 0 and a negative one all give an empty object: the publish
  // refusal, status 200.
  for (const char* headers :
       {"", "Content-Length: 0\r\n", "Content-Length: -5\r\n", "Content-Length:\r\n"}) {
    SCOPED_TRACE(headers);
    RawReply r =
        raw(post_with("/v1/publish", headers, R"({"channel":"c","event":"open","ticket":1})"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kPublishRefused);
  }
  // Exactly the announced bytes are read: "x" is invalid, "{}" a stray path.
  struct Case {
    const char* headers;
    const char* body;
    int status;
  } cases[] = {
      {"Content-Length: 1\r\n", "x{}", 400},
      {"Content-Length: 2\r\n", "{}x", 404},
      {"content-length: 1\r\nContent-Length: 2\r\n", "x}", 400},  // the first header counts
      {"Content-Length: \xEF\xBC\x91\r\n", "x", 400},             // full-width 1
      {"Content-Length:  1 \r\n", "x", 400},
      {"Content-Length: +1\r\n", "x", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    EXPECT_EQ(raw(post_with("/nowhere", c.headers, c.body)).status, c.status);
  }
  // Letters, a decimal point, hex notation and a value too large for the integer type all end the
  // connection without a reply.
  for (const char* bad : {"abc", "1.0", "0x10", "99999999999999999999999"}) {
    SCOPED_TRACE(bad);
    ::testing::internal::CaptureStderr();
    // Stderr is captured only to keep the expected log line out of the test output.
    RawReply r =
        raw(post_with("/v1/publish", std::string("Content-Length: ") + bad + "\r\n", "{}"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(abandoned(r)) << r.bytes;
  }
}

TEST_F(ServiceTest, BodiesThatAreNoJsonObject) {
  struct Case {
    std::string body;
    // Bodies are checked before routing, so at a path with no route a refused body gives 400 and
    // an accepted one 404.
    int status;  // at a path that is not in the table: 400 if refused, else 404
  } cases[] = {
      {"[1]", 400},
      {"5", 400},
      {R"("s")", 400},
      {"null", 400},
      {"true", 400},
      {"   ", 400},
      {"\xEF\xBB\xBF{}", 400},  // byte-order mark
      {std::string("{}\0", 3), 400},
      {"{} x", 400},
      {"x", 400},
      {"{}\n", 404},
      {" \t\r\n{} ", 404},
      {R"({"a":"\ud800"})", 404},
      {"{\"a\":\"\xFF\"}", 404},  // invalid UTF-8 becomes U+FFFD first
      {"{\"a\":NaN}", 404},
  };
  // Only a single JSON object passes, possibly with whitespace around it. A byte-order mark, a
  // trailing NUL and trailing text are refused; a lone surrogate escape, an invalid UTF-8 byte and
  // NaN are accepted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    RawReply r = post("/nowhere", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.status == 400 ? kInvalidJson : kNotFound);
  }
  // A known route refuses a body that is not an object in the same way.
  EXPECT_EQ(post("/v1/watch", "[]").body, kInvalidJson);
}

TEST_F(ServiceTest, NestingBeyondTheReaderAbandons) {
  // For a depth limit d the body is d+10 opening brackets, then d+10 closing ones. The reader
  // fails with an exception rather than calling the body invalid, so no 400 comes back.
  std::string deep(json::MAX_DEPTH + 10, '[');
  deep += std::string(json::MAX_DEPTH + 10, ']');
  ::testing::internal::CaptureStderr();
  RawReply r = post("/v1/publish", deep);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(abandoned(r));
  EXPECT_THAT(err, HasSubstr("OstrelHub: request abandoned: "));
}

TEST_F(ServiceTest, PublishFailureAbandonsAndStoresNothing) {
  ::testing::internal::CaptureStderr();
  // The extra "side" field makes the publish fail with an exception; the pull after it shows that
  // nothing was stored.
  RawReply r = post("/v1/publish", R"({"channel":"c","event":"open","ticket":1,"side":"abc"})");
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(abandoned(r));
  EXPECT_EQ(event_count(get("/v1/pull?channel=c")), 0u);
}

TEST_F(ServiceTest, SpecialNumbersRoundTrip) {
  // NaN is accepted on input and written back as a bare NaN in the pull reply.
  RawReply p = post("/v1/publish", R"({"channel":"c","event":"open","ticket":1,"lots":NaN})");
  ASSERT_EQ(p.status, 200);
  EXPECT_THAT(p.body, HasSubstr(R"("ok":true)"));
  EXPECT_THAT(get("/v1/pull?channel=c").body, HasSubstr(R"("lots":NaN)"));
}

TEST_F(ServiceTest, PostRoutes) {
  // An ack without an id is refused in the body with status 200.
  RawReply ack = post("/v1/ack", R"({"channel":"c"})");
  EXPECT_EQ(ack.status, 200);
  EXPECT_THAT(ack.body, HasSubstr(R"("error":"channel and id required")"));

  // The trailing slash is normalised away, and the symbols are then read back with a GET.
  RawReply set = post("/v1/watch/", R"({"channel":"c","symbols":["EURUSD"]})");
  EXPECT_EQ(set.status, 200);
  EXPECT_THAT(get("/v1/watch?channel=c").body, HasSubstr("EURUSD"));

  // A POST's query is ignored.
  EXPECT_EQ(post("/v1/publish?channel=c&event=open&ticket=1", "").body, kPublishRefused);
  // /health has no POST route.
  EXPECT_EQ(post("/health", "{}").status, 404);
}

TEST_F(ServiceTest, DuplicateIgnoresItsBody) {
  // Empty text, a non-object and plain text are all accepted, because the body is never parsed.
  for (const char* body : {"", "{}", "not json", "[1]"}) {
    RawReply r = post("/v1/duplicate", body);
    ASSERT_EQ(r.status, 200);
    EXPECT_THAT(r.body, HasSubstr(R"({"ok":true,"alert":true,"seq":)"));
  }
  // Not read even when its length cannot be converted.
  EXPECT_EQ(raw(post_with("/v1/duplicate", "Content-Length: abc\r\n", "")).status, 200);
  // The duplicate notice leaves this fixed alert text in the store for the window to show.
  EXPECT_EQ(hub.relay.peek_ui_alert(), "すでに起動中です（二重起動を検出しました）");
}

TEST_F(ServiceTest, ActivityClock) {
  // Moves the fake clock forward 100 and reports whether the request set the activity time to the
  // new now.
  auto touched_by = [&](std::string_view request) {
    clock.advance(100);
    raw(request);
    return hub.activity.last() == clock.now();
  };
  // Requests that reach routing touch the clock even when they give 404, are abandoned, or are
  // refused for their Host.
  EXPECT_TRUE(touched_by("GET /nowhere HTTP/1.0\r\n\r\n"));
  EXPECT_TRUE(touched_by("GET /v1/pull?limit=abc HTTP/1.0\r\n\r\n"));
  EXPECT_TRUE(touched_by("POST /nowhere HTTP/1.0\r\nContent-Length: 1\r\n\r\nx"));
  EXPECT_TRUE(touched_by("GET / HTTP/1.0\r\nHost: evil.example\r\n\r\n"));
  // Requests refused by the HTTP layer, such as HEAD, PUT and a missing version, do not touch it.
  EXPECT_FALSE(touched_by("HEAD /health HTTP/1.0\r\n\r\n"));
  EXPECT_FALSE(touched_by("PUT /v1/publish HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}"));
  EXPECT_FALSE(touched_by("GET /health\r\n\r\n"));

  // Starting a server touches the clock as well.
  clock.advance(100);
  ASSERT_EQ(hub.service.start_server("127.0.0.1", 0), "");
  EXPECT_EQ(hub.activity.last(), clock.now());
}

TEST_F(ServiceTest, RefusalsOfTheHttpLayer) {
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"PUT /v1/publish HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}", 501},
      {"DELETE / HTTP/1.0\r\n\r\n", 501},
      {"get /health HTTP/1.0\r\n\r\n", 501},  // methods are case-sensitive
      {"GET /health\r\n\r\n", 400},
      {"GET /health HTTP/1.0\r\nBroken header\r\n\r\n", 400},
      {"\r\n", 400},
      {"GET /" + std::string(70000, 'a') + " HTTP/1.0\r\n\r\n", 414},
      {"GET / HTTP/1.0\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", 431},
  };
  std::string many = "GET / HTTP/1.0\r\n";
  // 101 headers, each short, so the 431 at the end is for their number rather than their size.
  for (int i = 0; i < 101; ++i) many += "H" + std::to_string(i) + ": v\r\n";
  // Each refusal must be a JSON object with "ok" false and a text "error".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    RawReply r = raw(c.request);
    ASSERT_EQ(r.status, c.status) << r.bytes;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    json::Object body = body_object(r);
    EXPECT_EQ(body.find("ok") ? *body.find("ok") : json::Value(), json::Value(false));
    EXPECT_TRUE(body.find("error") && body.find("error")->is_text());
  }
  EXPECT_EQ(raw(many + "\r\n").status, 431);

  // HEAD gets the head alone.
  RawReply head = raw("HEAD /health HTTP/1.0\r\n\r\n");
  // For HEAD the head is sent alone: the body is left out, but Content-Length gives the size of
  // the body a GET would carry.
  EXPECT_EQ(head.status, 501);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Length"),
            std::to_string(std::string(R"({"ok":false,"error":"not implemented"})").size()));
}

TEST_F(ServiceTest, BodyLimit) {
  // Refused from the header alone: the body is never sent.
  RawReply big = raw(post_with("/v1/publish", "Content-Length: 1048577\r\n", ""));
  // 1048577 is one byte over 1048576; the refusal comes from the header alone, before any body is
  // sent.
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, R"({"ok":false,"error":"body too large"})");

  // Exactly 1048576 bytes: "{}" and 1048574 spaces parse as an object, so the request reaches
  // routing and gets 404.
  std::string at_limit(1048576, ' ');
  at_limit[0] = '{';
  at_limit[1] = '}';
  EXPECT_EQ(post("/nowhere", at_limit).status, 404);
}

TEST_F(ServiceTest, UnreadBytesDoNotDestroyTheReply) {
  // Far more than the announced length: the rest is never read, yet the
  // reply arrives whole.
  std::string junk(512 * 1024, 'j');
  // 512 KiB of junk follow the 2 announced bytes, and the reply must still arrive complete.
  RawReply r = raw(post_with("/nowhere", "Content-Length: 2\r\n", "{}" + junk));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, kNotFound);
  RawReply head = raw(std::string("HEAD / HTTP/1.0\r\n\r\n") + junk);
  EXPECT_EQ(head.status, 501);

  // The close after the reply is an orderly one even though bytes were left
  // unread.
  for (const std::string& request : {post_with("/nowhere", "Content-Length: 2\r\n", "{}" + junk),
                                     "GET /health HTTP/1.0\r\n\r\n" + junk}) {
    // The junk is never read, yet the connection must end with end of stream, not with a reset.
    Ending e = exchange_until_end(port, request);
    EXPECT_THAT(e.bytes, HasSubstr("\r\n\r\n{\"ok\""));
    EXPECT_TRUE(e.orderly);
  }

  // A large reply that a slow client takes long after the server is done
  // with it still arrives whole.
  const std::string comment(300000, 'c');
  // The 300000-byte comment makes the pull reply far larger than the client's 4096-byte receive
  // buffer.
  ASSERT_EQ(post("/v1/publish",
                 R"({"channel":"big","event":"open","ticket":1,"comment":")" + comment + R"("})")
                .status,
            200);
  // The client waits 300 ms before reading, so the server has long finished writing while most of
  // the reply is still queued.
  Ending slow = exchange_until_end(
      port, "GET /v1/pull?channel=big HTTP/1.0\r\n\r\n" + std::string(65536, 'j'), 4096,
      std::chrono::milliseconds(300));
  EXPECT_TRUE(slow.orderly);
  size_t split = slow.bytes.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  // The body starts 4 bytes after `split`, past the CRLFCRLF. For 300500 bytes with `split` 200,
  // Content-Length must be 300296.
  EXPECT_THAT(
      slow.bytes,
      HasSubstr("Content-Length: " + std::to_string(slow.bytes.size() - split - 4) + "\r\n"));
  EXPECT_THAT(slow.bytes, HasSubstr(comment));
}

TEST_F(ServiceTest, AnnouncedBytesThatComeLateAreTakenNotReset) {
  // The head announces bytes that the reply does not use and that arrive only
  // after it: the server goes on taking them (a closed socket would answer
  // them with a reset, which on many systems destroys a reply not yet read).
  struct Case {
    const char* what;
    std::string head;
  };
  // In each case the reply does not use the announced body, and the body comes only after the
  // reply.
  const Case cases[] = {
      {"GET with a body", "GET /health HTTP/1.0\r\nContent-Length: 6\r\n\r\n"},
      {"POST whose body is not read", "POST /v1/duplicate HTTP/1.0\r\nContent-Length: 6\r\n\r\n"},
      {"negative length", "POST /v1/publish HTTP/1.0\r\nContent-Length: -5\r\n\r\n"},
      {"chunked body", "POST /v1/publish HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_FALSE(client.send(c.head));
    std::string reply;
    // A single read without error, which here means the reply has arrived.
    EXPECT_FALSE(client.receive(reply));  // the reply has come
    EXPECT_THAT(reply, ::testing::StartsWith("HTTP/1.0 200 OK\r\n"));
    // The late bytes, then more after a pause: a socket closed at once would
    // have reset the connection by the second send.
    for (int i = 0; i < 2; ++i) {
      // Both sends, 100 ms apart, must succeed; the connection must still be open and taking bytes
      // after the reply.
      std::error_code ec = client.send("{}\r\n\r\n");
      EXPECT_FALSE(ec) << "send " << i << ": " << ec.message();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

TEST_F(ServiceTest, CrossSiteRequestsAreForbidden) {
  // The origin a browser would send for this server itself, used for the one accepted Origin case.
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  const std::string body = R"({"channel":"c","event":"open","ticket":1})";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  struct Case {
    std::string headers;
    int status;
  } cases[] = {
      {"Host: evil.example:" + std::to_string(port) + "\r\n", 403},
      {"Host: 127.0.0.1.evil.example\r\n", 403},
      {"Origin: http://evil.example\r\n", 403},
      {"Origin: null\r\n", 403},
      {"Origin: http://127.0.0.1:1\r\n", 403},
      {"Sec-Fetch-Site: cross-site\r\n", 403},
      {"Sec-Fetch-Site: same-site\r\n", 403},
      {"Host: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: " + own +
           "\r\nSec-Fetch-Site: same-origin\r\n",
       200},
      {"Host: localhost\r\nOrigin: http://localhost:" + std::to_string(port) + "\r\n", 200},
      {"Host: [::1]:" + std::to_string(port) + "\r\n", 200},
      {"", 200},
  };
  // Counts accepted publishes. Since they share a ticket, a pull shows one event once any has
  // succeeded, and zero before.
  size_t stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    RawReply r = raw(post_with("/v1/publish", c.headers + length, body));
    ASSERT_EQ(r.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(r.body, kForbidden);
    } else {
      ++stored;
    }
    // Each publish replaces the one before (same ticket); a refusal changes nothing.
    EXPECT_EQ(event_count(get("/v1/pull?channel=c")), stored ? 1u : 0u);
  }

  // GETs look at Host only.
  EXPECT_EQ(raw("GET /health HTTP/1.0\r\nHost: evil.example\r\n\r\n").body, kForbidden);
  EXPECT_EQ(
      raw("GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n").status,
      200);
  // Shutdown and the duplicate notice are protected as well.
  EXPECT_EQ(raw(post_with("/v1/shutdown", "Origin: http://evil.example\r\n", "")).status, 403);
  EXPECT_EQ(raw(post_with("/v1/duplicate", "Sec-Fetch-Site: cross-site\r\n", "")).status, 403);
  // No alert, and the server still runs, so both refused POSTs had no effect.
  EXPECT_FALSE(hub.relay.peek_ui_alert().has_value());
  EXPECT_TRUE(hub.service.server_running());
}

TEST_F(ServiceTest, ShutdownRequest) {
  std::atomic<int> calls{0};
  std::promise<void> called;
  // The promise is set only on the first call, because a second set_value would throw.
  hub.service.set_shutdown_hook([&] {
    if (calls.fetch_add(1) == 0) called.set_value();
  });
  // The body is not JSON and is ignored; the reply comes before the exit, which runs on the
  // worker.
  RawReply r = post("/v1/shutdown", "this is not json");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"shutdown":true})");
  // The exit is posted to the worker, so the server is cleared only after the reply;
  // wait_stopped_for waits for that.
  EXPECT_TRUE(hub.service.wait_stopped_for(5));
  ASSERT_EQ(called.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(hub.service.server_running());
  EXPECT_EQ(hub.service.bound_port(), 0);
  // The listening socket is closed, so a new connection fails.
  EXPECT_FALSE(get("/health").connected);
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(ServiceTest, ExitRequestSwallowsHookFailures) {
  int calls = 0;
  hub.service.set_shutdown_hook([&] {
    ++calls;
    throw std::runtime_error("window gone");
  });
  // The hook's exception is caught inside request_app_exit, so the call returns normally with the
  // server stopped.
  hub.service.request_app_exit();
  EXPECT_FALSE(hub.service.server_running());
  EXPECT_EQ(calls, 1);
}

TEST_F(ServiceTest, StopTwice) {
  hub.service.stop_server();
  // The second stop finds no server and does nothing.
  hub.service.stop_server();
  EXPECT_FALSE(hub.service.server_running());
  EXPECT_EQ(hub.service.bound_port(), 0);
  // With zero seconds the predicate is still checked first, so this is true without waiting.
  EXPECT_TRUE(hub.service.wait_stopped_for(0));
  EXPECT_FALSE(get("/health").connected);
  // And it starts again, keeping the store.
  ASSERT_EQ(hub.service.start_server("127.0.0.1", 0), "");
  EXPECT_EQ(http_get(hub.service.bound_port(), "/health").status, 200);
}

TEST_F(ServiceTest, WaitStoppedWakesOnStop) {
  // False because the server still runs after 0.05 s.
  EXPECT_FALSE(hub.service.wait_stopped_for(0.05));
  std::thread stopper([&] { hub.service.stop_server(); });
  // The stop's notify wakes this wait early; 60 s is only a ceiling.
  EXPECT_TRUE(hub.service.wait_stopped_for(60));
  stopper.join();
}

TEST_F(ServiceTest, ExitsThatMeetStopOnce) {
  std::atomic<int> calls{0};
  hub.service.set_shutdown_hook([&] { ++calls; });
  std::vector<std::thread> threads;
  // Only one of the four stops finds the server, but each call still runs the hook, so it runs
  // four times.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { hub.service.request_app_exit(); });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(hub.service.server_running());
  EXPECT_EQ(calls.load(), 4);
}

TEST_F(ServiceTest, BindFailureLeavesNoServer) {
  store::SystemClock system_clock;
  app::Hub other(system_clock);
  ASSERT_EQ(other.service.start_server("127.0.0.1", 0), "");  // one runs before
  uint16_t other_port = other.service.bound_port();

  // start_server first stops the server `other` runs, so when the bind fails no server is left at
  // all.
  std::string err = other.service.start_server("127.0.0.1", port);  // taken by `hub`
  // The error text has the form "[Errno N] message".
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\[Errno [0-9]+\] .+)"))) << err;
  EXPECT_FALSE(other.service.server_running());
  EXPECT_EQ(other.service.bound_port(), 0);
  EXPECT_FALSE(http_get(other_port, "/health").connected);
  EXPECT_EQ(get("/health").status, 200);  // the owner is unharmed

  // A name that does not resolve, and a port above 65535, both fail before any socket is opened.
  EXPECT_THAT(other.service.start_server("host.invalid", 0), ::testing::StartsWith("[Errno "));
  EXPECT_THAT(other.service.start_server("127.0.0.1", 70000), ::testing::StartsWith("[Errno "));
  EXPECT_FALSE(other.service.server_running());
  // A name is resolved, and an IPv4 result is preferred.
  EXPECT_EQ(other.service.start_server("localhost", 0), "");
}

TEST_F(ServiceTest, RestartOnAnotherPortKeepsEvents) {
  // The store belongs to the Hub, not to the server, so events survive a restart on a new port.
  publish("c", 1);
  ASSERT_EQ(hub.service.start_server("127.0.0.1", 0), "");
  uint16_t next = hub.service.bound_port();
  EXPECT_EQ(event_count(http_get(next, "/v1/pull?channel=c")), 1u);
}

TEST(ServiceLimits, SilentIncompleteRequestsAreClosed) {
  store::FakeClock clock;
  app::Hub hub(clock);
  hub.service.set_idle_timeout(0.2);
  ASSERT_EQ(hub.service.start_server("127.0.0.1", 0), "");
  uint16_t port = hub.service.bound_port();
  // Nothing sent; a request line without the blank line; and 2 of 10 announced body bytes. Each is
  // closed after the 0.2 s idle time, well before the client's 10 s limit.
  for (const char* partial :
       {"", "GET /health HTTP/1.0\r\n", "POST /nowhere HTTP/1.0\r\nContent-Length: 10\r\n\r\n{}"}) {
    SCOPED_TRACE(partial);
    RawReply r = raw_exchange(port, partial, 10.0);
    EXPECT_TRUE(abandoned(r)) << r.bytes;
  }
  EXPECT_EQ(http_get(port, "/health").status, 200);
}

TEST(ServiceLimits, ConnectionsBeyondTheLimitAreClosed) {
  store::FakeClock clock;
  app::Hub hub(clock);
  // Two connections at most, so the two held clients fill the limit.
  hub.service.set_max_connections(2);
  ASSERT_EQ(hub.service.start_server("127.0.0.1", 0), "");
  uint16_t port = hub.service.bound_port();

  Client held[2] = {Client(port), Client(port)};
  ASSERT_TRUE(held[0].connected());
  ASSERT_TRUE(held[1].connected());
  // Refused at once (no reply, no waiting for the idle time), while the
  // listener keeps listening.
  RawReply refused = raw_exchange(port, "GET /health HTTP/1.0\r\n\r\n", 5.0);
  // The third connection is accepted and closed at once, with no reply.
  EXPECT_TRUE(abandoned(refused)) << refused.bytes;

  held[0].close();
  held[1].close();
  // The held connections are counted out once the server has seen them close.
  RawReply again;
  // Polls for up to 250 × 20 ms, 5 s, until the server has seen the held connections close and
  // counted them out.
  for (int i = 0; i < 250 && again.status != 200; ++i) {
    again = http_get(port, "/health");
    if (again.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(again.status, 200);
}

TEST(ServiceConcurrency, ManyClientsAtOnce) {
  store::SystemClock clock;
  app::Hub hub(clock);
  ASSERT_EQ(hub.service.start_server("127.0.0.1", 0), "");
  uint16_t port = hub.service.bound_port();
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  // 8 clients each make 25 publishes and 25 pulls, for 400 replies in all.
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 25; ++i) {
        // Tickets c*100+i are distinct for c below 8 and i below 25, so 200 events are stored.
        std::string body =
            R"({"channel":"c","event":"open","ticket":")" + std::to_string(c * 100 + i) + R"("})";
        if (http_post(port, "/v1/publish", body).status == 200) ++ok;
        if (http_get(port, "/v1/pull?channel=c&limit=100").status == 200) ++ok;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 8 * 25 * 2);
  // The pull is capped by its limit at 100 of the 200 events.
  EXPECT_EQ(event_count(http_get(port, "/v1/pull?channel=c&limit=100")), 100u);
  EXPECT_EQ(hub.relay.event_count(), 200u);
}

}  // namespace
}  // namespace ostrel::http
