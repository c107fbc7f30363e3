#pragma once
// The path and query of a request target, as the route table compares them.
//
// Paths are not percent-decoded and compare exactly.  Query values are
// decoded ("+" to blank, then percent escapes as UTF-8 bytes, invalid
// sequences to U+FFFD).  Pure functions; thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::http {

// Several leading slashes count as one; an absolute target (scheme and host)
// gives the part after the host; the path ends before the first "?" or "#";
// ";params" of the last segment are cut; trailing slashes are removed, and an
// empty result is "/".
std::string normalize_path(std::string_view target);

// The raw query: after the first "?" and before any "#"; empty when none.
std::string_view query_of(std::string_view target);

// "+" becomes a blank, then "%hh" escapes are decoded as bytes; a "%" not
// followed by two hex digits stays.  The bytes are then made valid UTF-8.
std::string decode_component(std::string_view raw);

class Query {
 public:
  // Splits at "&"; pieces without "=" and pieces whose raw value is empty are
  // dropped.
  explicit Query(std::string_view raw_query);

  // The first value given for name, or nullopt when none was kept.
  std::optional<std::string_view> get(std::string_view name) const;
  std::string get_or(std::string_view name, std::string_view fallback) const;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace ostrel::http
