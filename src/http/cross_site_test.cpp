/*
 * Table-driven checks of the three cross-site predicates. They cover the accepted loopback forms,
 * names that only begin or end like loopback, malformed brackets and ports, and origins that
 * differ only in scheme, port or length.
 */
#include "http/cross_site.h"

#include <gtest/gtest.h>

namespace ostrel::http {
namespace {

TEST(CrossSite, HostAllowed) {
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:18765", true},
      {"192.168.10.4:80", true},
      {"localhost", true},
      {"LocalHost:18765", true},
      {"localhost:", true},
      {"[::1]", true},
      {"[::1]:18765", true},
      {"[fe80::1]:1", true},
      {"", true},
      {"evil.example", false},
      {"evil.example:18765", false},
      {"localhost.evil.example", false},
      {"127.0.0.1.nip.io", false},
      {"127.1", false},
      {"127.0.0.1:80x", false},
      {"::1", false},  // IPv6 only in brackets
      {"[::1", false},
      {"[::1]x", false},
      {"[evil]", false},
      {":18765", false},
  };
  // The host string is streamed on failure, so the output names the failing case.
  for (const Case& c : cases) EXPECT_EQ(host_allowed(c.host), c.allowed) << c.host;
}

TEST(CrossSite, OriginAllowedOnlyForOwnPort) {
  EXPECT_TRUE(origin_allowed("http://127.0.0.1:18765", 18765));
  EXPECT_TRUE(origin_allowed("http://localhost:18765", 18765));
  EXPECT_TRUE(origin_allowed("http://[::1]:18765", 18765));
  // Scheme and host fold case through iequals; only the port digits must match exactly.
  EXPECT_TRUE(origin_allowed("HTTP://LOCALHOST:18765", 18765));
  EXPECT_FALSE(origin_allowed("http://127.0.0.1:18766", 18765));
  // A port with an extra digit fails on the length check before the port text is compared.
  EXPECT_FALSE(origin_allowed("http://127.0.0.1:187650", 18765));
  EXPECT_FALSE(origin_allowed("http://127.0.0.1", 18765));
  EXPECT_FALSE(origin_allowed("https://127.0.0.1:18765", 18765));
  EXPECT_FALSE(origin_allowed("http://evil.example", 18765));
  EXPECT_FALSE(origin_allowed("null", 18765));
  EXPECT_FALSE(origin_allowed("", 18765));
}

TEST(CrossSite, FetchSite) {
  EXPECT_TRUE(fetch_site_foreign("cross-site"));
  EXPECT_TRUE(fetch_site_foreign("same-site"));
  EXPECT_FALSE(fetch_site_foreign("same-origin"));
  EXPECT_FALSE(fetch_site_foreign("none"));
}

}  // namespace
}  // namespace ostrel::http
