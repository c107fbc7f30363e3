#pragma once
// Incremental reader of an HTTP/1.x request head: the request line and the
// header block up to the empty line.  A plain state machine: each call looks
// at the bytes received so far and answers good, bad or need-more.
//
// Accepted form: `METHOD SP TARGET SP HTTP/d.d`, then header lines
// `Name: value`, then an empty line; lines end in LF or CR LF.  The body is
// not read here.
//
// Limits: a request line longer than MAX_LINE_BYTES is refused with 414, a
// longer header line or more than MAX_HEADER_LINES header lines with 431, any
// other malformed head with 400.
//
// Thread safety: none; one parser per connection.

#include <cstddef>
#include <string_view>
#include <vector>

#include "http/request.h"

namespace ostrel::http {

inline constexpr size_t MAX_LINE_BYTES = 64 * 1024;  // without the line end
inline constexpr size_t MAX_HEADER_LINES = 100;

class RequestParser {
 public:
  enum class Result { good, bad, need_more };

  // `received` holds every byte of the connection so far; each call passes
  // the same bytes plus any that arrived since (the storage may move).
  // REQUIRES: no earlier call returned good or bad.
  Result parse(std::string_view received);

  // After bad: the status to answer with (400, 414 or 431).
  int error_status() const { return error_status_; }

  // After good: the head, with views into `received`, and the offset of the
  // first byte after the empty line (the start of any body).
  Request request(std::string_view received) const;
  size_t body_offset() const { return line_start_; }

 private:
  struct Span {
    size_t pos = 0;
    size_t len = 0;
  };
  struct HeaderSpan {
    Span name;
    Span value;
  };
  enum class State { request_line, headers, done };

  Result fail(int status);
  bool parse_request_line(std::string_view line, size_t offset);
  bool parse_header_line(std::string_view line, size_t offset);

  State state_ = State::request_line;
  size_t line_start_ = 0;  // first byte of the line being read
  size_t scan_pos_ = 0;    // bytes before this hold no line end of the current line
  int error_status_ = 0;
  Span method_;
  Span target_;
  int major_ = 0;
  int minor_ = 0;
  std::vector<HeaderSpan> headers_;
};

}  // namespace ostrel::http
