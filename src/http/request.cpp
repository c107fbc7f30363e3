/*
 * ASCII case-insensitive comparison and first-match header lookup over a parsed request.
 */
#include "http/request.h"

namespace ostrel::http {

namespace {
// Only A to Z fold; all other bytes, including those above 0x7F, compare as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const Header& h : headers)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

}  // namespace ostrel::http
