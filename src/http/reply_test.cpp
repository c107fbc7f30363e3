/*
 * Checks imf_fixdate against known instants: sub-second parts are cut off, the epoch is a
 * Thursday, and a leap day at the last second of the day formats fully.
 */
#include "http/reply.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ostrel::http {
namespace {

using namespace std::chrono;

TEST(Reply, ImfFixdate) {
  EXPECT_EQ(imf_fixdate(sys_days{2026y / December / 16} + 1h + 2min + 3s + 900ms),
            "Wed, 16 Dec 2026 01:02:03 GMT");
  EXPECT_EQ(imf_fixdate(system_clock::time_point{}), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(imf_fixdate(sys_days{2024y / February / 29} + 23h + 59min + 59s),
            "Thu, 29 Feb 2024 23:59:59 GMT");
}

}  // namespace
}  // namespace ostrel::http
