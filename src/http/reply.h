#pragma once
// Whole HTTP/1.0 replies, built into one string so that a connection writes
// each with a single write.
//
// Head: status line, Server, Date (IMF-fixdate), Content-Type,
// Content-Length, [Cache-Control: no-store for byte replies], Connection:
// close.  JSON bodies are the compact ASCII form.  Thread-safe.

#include <chrono>
#include <string>
#include <string_view>

#include "json/value.h"

namespace ostrel::http {

// The standard reason phrase of a status code the hub sends.
std::string_view reason_phrase(int status);

// "Wed, 16 Dec 2026 01:02:03 GMT".
std::string imf_fixdate(std::chrono::system_clock::time_point t);

// A JSON reply, Content-Type "text/plain; charset=utf-8".
std::string json_reply(int status, json::Object body);

// {"ok":false,"error":<error>} as a JSON reply.
std::string error_reply(int status, std::string_view error);

// A reply of the given bytes; adds Cache-Control "no-store".
std::string bytes_reply(int status, std::string_view body, std::string_view content_type);

}  // namespace ostrel::http
