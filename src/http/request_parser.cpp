/*
 * Parses a request head incrementally while storing only offsets. Each parse call resumes from
 * scan_pos_, finds the next LF and cuts the line from line_start_. It hands the line to
 * parse_request_line or parse_header_line, which record Spans rather than views, so the caller's
 * buffer may move between calls. request turns the spans into views over the buffer it is given.
 * fail and the empty line both move the state to done.
 */
#include "http/request_parser.h"

#include <cstring>

namespace ostrel::http {

namespace {

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL, so a '\0' byte is excluded explicitly.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Target bytes: anything visible; bytes above 0x7F are let through for
// clients that send raw UTF-8.
bool is_target_byte(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u != 0x7F;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

RequestParser::Result RequestParser::fail(int status) {
  error_status_ = status;
  state_ = State::done;
  return Result::bad;
}

RequestParser::Result RequestParser::parse(std::string_view received) {
  while (state_ != State::done) {
    // An overlong request line is answered with 414, an overlong header line with 431.
    const int too_long = state_ == State::request_line ? 414 : 431;
    // Scanning starts at scan_pos_, so bytes searched in earlier calls are not searched again.
    size_t nl = received.find('\n', scan_pos_);
    if (nl == std::string_view::npos) {
      scan_pos_ = received.size();
      // One byte more than the limit may be the CR of a line end still to come.
      if (received.size() - line_start_ > MAX_LINE_BYTES + 1) return fail(too_long);
      return Result::need_more;
    }
    size_t len = nl - line_start_;
    // Only a CR right before the LF is stripped, so bare LF line ends also work.
    if (len > 0 && received[nl - 1] == '\r') --len;
    if (len > MAX_LINE_BYTES) return fail(too_long);
    std::string_view line = received.substr(line_start_, len);
    size_t offset = line_start_;
    line_start_ = scan_pos_ = nl + 1;

    if (state_ == State::request_line) {
      if (!parse_request_line(line, offset)) return fail(400);
      state_ = State::headers;
    } else if (line.empty()) {
      state_ = State::done;
      return Result::good;
    } else {
      // Checked before parsing, so exactly MAX_HEADER_LINES headers pass and the next one fails
      // with 431.
      if (headers_.size() == MAX_HEADER_LINES) return fail(431);
      if (!parse_header_line(line, offset)) return fail(400);
    }
  }
  return Result::bad;  // called again after an answer: a caller's error
}

bool RequestParser::parse_request_line(std::string_view line, size_t offset) {
  size_t i = 0;
  while (i < line.size() && is_tchar(line[i])) ++i;
  if (i == 0 || i >= line.size() || line[i] != ' ') return false;
  method_ = {offset, i};

  size_t t = ++i;
  while (i < line.size() && is_target_byte(line[i])) ++i;
  if (i == t || i >= line.size() || line[i] != ' ') return false;
  target_ = {offset + t, i - t};

  std::string_view version = line.substr(i + 1);
  // The version must be exactly eight bytes, so "HTTP/1.10" and "HTTP/10" fail; the prefix is
  // compared case-sensitively.
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !is_digit(version[5]) ||
      version[6] != '.' || !is_digit(version[7]))
    return false;
  major_ = version[5] - '0';
  minor_ = version[7] - '0';
  return true;
}

bool RequestParser::parse_header_line(std::string_view line, size_t offset) {
  size_t i = 0;
  while (i < line.size() && is_tchar(line[i])) ++i;
  // No white space before the colon, no folded continuation lines.
  if (i == 0 || i >= line.size() || line[i] != ':') return false;
  // Blanks are trimmed from both ends; "X-Empty:" yields an empty value.
  size_t begin = i + 1;
  size_t end = line.size();
  while (begin < end && is_blank(line[begin])) ++begin;
  while (end > begin && is_blank(line[end - 1])) --end;
  headers_.push_back({{offset, i}, {offset + begin, end - begin}});
  return true;
}

Request RequestParser::request(std::string_view received) const {
  auto view = [&](Span s) { return received.substr(s.pos, s.len); };
  Request r;
  r.method = view(method_);
  r.target = view(target_);
  r.version_major = major_;
  r.version_minor = minor_;
  r.headers.reserve(headers_.size());
  for (const HeaderSpan& h : headers_) r.headers.push_back({view(h.name), view(h.value)});
  return r;
}

}  // namespace ostrel::http
