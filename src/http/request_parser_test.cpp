#include "http/request_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::http {
namespace {

using Result = RequestParser::Result;

struct Parsed {
  Result result = Result::need_more;
  int status = 0;
  Request request;
  size_t body_offset = 0;
};

// Feeds `bytes` in pieces of `step` bytes, as a slow peer would send them.
// The Request's views point into `bytes`.
Parsed feed(const std::string& bytes, size_t step = 0) {
  RequestParser parser;
  Parsed p;
  if (step == 0) step = bytes.size();
  for (size_t n = step;; n += step) {
    n = std::min(n, bytes.size());
    p.result = parser.parse(std::string_view(bytes).substr(0, n));
    if (p.result != Result::need_more || n == bytes.size()) break;
  }
  if (p.result == Result::bad) p.status = parser.error_status();
  if (p.result == Result::good) {
    p.request = parser.request(bytes);
    p.body_offset = parser.body_offset();
  }
  return p;
}

TEST(RequestParser, ReadsRequestLineHeadersAndBodyOffset) {
  for (size_t step : {0, 1, 7}) {
    SCOPED_TRACE(step);
    const std::string bytes =
        "POST /v1/publish?x=1 HTTP/1.1\r\nHost: 127.0.0.1:18765\r\ncontent-length:  2 \r\n"
        "X-Empty:\r\nContent-Length: 9\r\n\r\n{}extra";
    Parsed p = feed(bytes, step);
    ASSERT_EQ(p.result, Result::good);
    EXPECT_EQ(p.request.method, "POST");
    EXPECT_EQ(p.request.target, "/v1/publish?x=1");
    EXPECT_EQ(p.request.version_major, 1);
    EXPECT_EQ(p.request.version_minor, 1);
    ASSERT_EQ(p.request.headers.size(), 4u);
    // First of a repeated name wins; names match without regard to case;
    // white space around the value is not part of it.
    EXPECT_EQ(p.request.header("CONTENT-LENGTH"), "2");
    EXPECT_EQ(p.request.header("x-empty"), "");
    EXPECT_FALSE(p.request.header("Origin").has_value());
    EXPECT_EQ(bytes.substr(p.body_offset), "{}extra");
  }
}

TEST(RequestParser, AcceptsBareLineFeeds) {
  const std::string bytes = "GET / HTTP/1.0\nA: b\n\nrest";
  Parsed p = feed(bytes, 1);
  ASSERT_EQ(p.result, Result::good);
  EXPECT_EQ(p.request.header("a"), "b");
  EXPECT_EQ(bytes.substr(p.body_offset), "rest");
}

TEST(RequestParser, WaitsForTheEmptyLine) {
  EXPECT_EQ(feed("GET / HTTP/1.0\r\n").result, Result::need_more);
  EXPECT_EQ(feed("GET / HTTP/1.0\r\nHost: x\r\n").result, Result::need_more);
  EXPECT_EQ(feed("GET / HTTP/1.0\r\nHost: x\r\n\r").result, Result::need_more);
  EXPECT_EQ(feed("GET / HTT").result, Result::need_more);
}

TEST(RequestParser, MalformedHeadsAreBadRequests) {
  const char* cases[] = {
      "\r\n\r\n",                      // empty request line
      "GET /\r\n\r\n",                 // no version
      "GET / HTTP/1.0 extra\r\n\r\n",  // a fourth word
      "GET  / HTTP/1.0\r\n\r\n",       // two blanks
      " GET / HTTP/1.0\r\n\r\n",       // leading blank
      "GET / HTTP/10\r\n\r\n",         // version not d.d
      "GET / HTTP/1.10\r\n\r\n",
      "GET / http/1.0\r\n\r\n",
      "GET / HTTP/x.0\r\n\r\n",
      "G@T / HTTP/1.0\r\n\r\n",      // not a token
      "GET /a\tb HTTP/1.0\r\n\r\n",  // control byte in the target
      "GET / HTTP/1.0\r\nNoColon\r\n\r\n",
      "GET / HTTP/1.0\r\nName : v\r\n\r\n",  // blank before the colon
      "GET / HTTP/1.0\r\n: v\r\n\r\n",       // empty name
      "GET / HTTP/1.0\r\nA: b\r\n  folded\r\n\r\n",
      "GET / HTTP/1.0\r\nBad(Name): v\r\n\r\n",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    Parsed p = feed(c);
    EXPECT_EQ(p.result, Result::bad);
    EXPECT_EQ(p.status, 400);
  }
}

TEST(RequestParser, LineLimits) {
  const std::string at_limit_target = "/" + std::string(MAX_LINE_BYTES - 14, 'a');
  const std::string line_at_limit = "GET " + at_limit_target + " HTTP/1.0";
  ASSERT_EQ(line_at_limit.size(), MAX_LINE_BYTES);
  EXPECT_EQ(feed(line_at_limit + "\r\n\r\n").result, Result::good);

  // One byte over: refused when the line is complete and, without waiting
  // for its end, when it is not.
  const std::string over = "GET " + at_limit_target + "a HTTP/1.0";
  Parsed complete = feed(over + "\r\n\r\n");
  EXPECT_EQ(complete.status, 414);
  Parsed endless = feed(over + std::string(10, 'x'));
  EXPECT_EQ(endless.result, Result::bad);
  EXPECT_EQ(endless.status, 414);

  const std::string value(MAX_LINE_BYTES - 3, 'v');  // "X: " + value is at the limit
  EXPECT_EQ(feed("GET / HTTP/1.0\r\nX: " + value + "\r\n\r\n").result, Result::good);
  EXPECT_EQ(feed("GET / HTTP/1.0\r\nX: " + value + "v\r\n\r\n").status, 431);
  EXPECT_EQ(feed("GET / HTTP/1.0\r\nX: " + value + "vvv", 4096).status, 431);
}

TEST(RequestParser, HeaderCountLimit) {
  auto with_headers = [](size_t n) {
    std::string s = "GET / HTTP/1.0\r\n";
    for (size_t i = 0; i < n; ++i) s += "H" + std::to_string(i) + ": v\r\n";
    return s + "\r\n";
  };
  Parsed ok = feed(with_headers(MAX_HEADER_LINES));
  ASSERT_EQ(ok.result, Result::good);
  EXPECT_EQ(ok.request.headers.size(), MAX_HEADER_LINES);
  Parsed over = feed(with_headers(MAX_HEADER_LINES + 1));
  EXPECT_EQ(over.result, Result::bad);
  EXPECT_EQ(over.status, 431);
}

}  // namespace
}  // namespace ostrel::http
