/*
 * Builds complete HTTP/1.0 replies as single strings. build writes the status line and a fixed set
 * of headers, then the body. json_reply serializes an object compactly without no-store,
 * error_reply wraps a message as {"ok":false,"error":...}, and bytes_reply sends raw bytes with
 * no-store. Each reply stamps its own Date from the system clock through imf_fixdate.
 */
#include "http/reply.h"

#include <utility>

#include "app/constants.h"
#include "json/writer.h"

namespace ostrel::http {

namespace {

constexpr std::string_view kJsonType = "text/plain; charset=utf-8";

// Writes the last two decimal digits, zero-padded: 7 gives "07" and 23 gives "23".
void append_two_digits(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

std::string build(int status, std::string_view body, std::string_view content_type, bool no_store) {
  std::string out;
  out.reserve(200 + body.size());
  out += "HTTP/1.0 ";
  out += std::to_string(status);
  out += ' ';
  out += reason_phrase(status);
  out += "\r\nServer: ";
  out += PROGRAM_NAME;
  out += '/';
  out += VERSION;
  out += "\r\nDate: ";
  out += imf_fixdate(std::chrono::system_clock::now());
  out += "\r\nContent-Type: ";
  out += content_type;
  out += "\r\nContent-Length: ";
  out += std::to_string(body.size());
  if (no_store) out += "\r\nCache-Control: no-store";
  out += "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace

// Any code not listed gets "Unknown" rather than an empty phrase.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

std::string imf_fixdate(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // floor rounds toward the past, so 900 ms are dropped. Times before the epoch still give a day
  // at or before them and a non-negative time of day.
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  std::string out;
  // 29 is the length of every form with a four-digit year, such as "Thu, 01 Jan 1970 00:00:00
  // GMT".
  out.reserve(29);
  // c_encoding numbers Sunday as 0, which is the first entry of kDays.
  out += kDays[weekday{day}.c_encoding()];
  out += ", ";
  append_two_digits(out, static_cast<unsigned>(ymd.day()));
  out += ' ';
  // Months count from 1.
  out += kMonths[static_cast<unsigned>(ymd.month()) - 1];
  out += ' ';
  out += std::to_string(static_cast<int>(ymd.year()));
  out += ' ';
  append_two_digits(out, static_cast<unsigned>(hms.hours().count()));
  out += ':';
  append_two_digits(out, static_cast<unsigned>(hms.minutes().count()));
  out += ':';
  append_two_digits(out, static_cast<unsigned>(hms.seconds().count()));
  out += " GMT";
  return out;
}

std::string json_reply(int status, json::Object body) {
  return build(status, json::write_compact(json::Value(std::move(body))), kJsonType, false);
}

std::string error_reply(int status, std::string_view error) {
  return json_reply(status, json::Object{{"ok", false}, {"error", error}});
}

std::string bytes_reply(int status, std::string_view body, std::string_view content_type) {
  return build(status, body, content_type, true);
}

}  // namespace ostrel::http
