#pragma once
// One parsed HTTP request head.  Every view points into the connection's read
// buffer, so a Request is valid only while that buffer is neither grown nor
// reused.

#include <optional>
#include <string_view>
#include <vector>

namespace ostrel::http {

struct Header {
  std::string_view name;
  std::string_view value;  // without the white space around it
};

struct Request {
  std::string_view method;
  std::string_view target;
  int version_major = 0;
  int version_minor = 0;
  std::vector<Header> headers;  // in the order received

  // The value of the first header of that name (names compared without regard
  // to ASCII case), or nullopt.
  std::optional<std::string_view> header(std::string_view name) const;
};

// True iff a and b are equal when ASCII letters are folded to lower case.
bool iequals(std::string_view a, std::string_view b);

}  // namespace ostrel::http
