/*
 * Table-driven checks of target parsing. Each normalize_path and decode_component case pairs a raw
 * input with its expected result. The Query test uses one query string that mixes duplicates,
 * empty values, bare names and escapes.
 */
#include "http/target.h"

#include <gtest/gtest.h>

namespace ostrel::http {
namespace {

TEST(Target, NormalizePath) {
  struct Case {
    const char* target;
    const char* path;
  } cases[] = {
      {"/v1/pull", "/v1/pull"},
      {"/v1/pull/", "/v1/pull"},
      {"/v1/pull//", "/v1/pull"},
      {"/v1/pull;x", "/v1/pull"},
      {"/v1/health;a=b/", "/v1/health;a=b"},  // the last segment is the empty one
      {"/v1;x/pull", "/v1;x/pull"},           // only the last segment loses params
      {"/v1/pull?channel=a/b;c", "/v1/pull"},
      {"/v1/pull#frag", "/v1/pull"},
      {"/v1/pull/?x#y", "/v1/pull"},
      {"/V1/PULL", "/V1/PULL"},      // case kept
      {"/v1/%70ull", "/v1/%70ull"},  // not percent-decoded
      {"/", "/"},
      {"//", "/"},
      {"/////", "/"},
      {"//v1/pull", "/v1/pull"},  // not a host
      {"///v1//pull", "/v1//pull"},
      {"http://127.0.0.1:18765/v1/pull?x=1", "/v1/pull"},
      {"HTTP://localhost/v1/health/", "/v1/health"},
      {"http://localhost", "/"},
      {"http://localhost?x=1", "/"},
      {"/?channel=a", "/"},
      {"*", "*"},
  };
  // Streaming the target names the failing row in the message.
  for (const Case& c : cases) EXPECT_EQ(normalize_path(c.target), c.path) << c.target;
}

TEST(Target, QueryOf) {
  EXPECT_EQ(query_of("/v1/pull?channel=a&limit=2"), "channel=a&limit=2");
  // Only the first '?' starts the query; later ones stay inside it, and '#' ends it.
  EXPECT_EQ(query_of("/v1/pull?a=1?b=2#c=3"), "a=1?b=2");
  // A '#' before any '?' makes the rest a fragment, so there is no query.
  EXPECT_EQ(query_of("/v1/pull#x?a=1"), "");
  EXPECT_EQ(query_of("/v1/pull"), "");
}

TEST(Target, DecodeComponent) {
  struct Case {
    const char* raw;
    const char* decoded;
  } cases[] = {
      {"x+y", "x y"},
      {"%2B", "+"},
      {"%e3%81%82", "\xE3\x81\x82"},  // UTF-8 あ, lower-case hex
      {"%E3%81%82", "\xE3\x81\x82"},
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"%", "%"},
      {"a%2", "a%2"},
      {"%ff", "\xEF\xBF\xBD"},     // invalid byte -> U+FFFD
      {"%E3%81", "\xEF\xBF\xBD"},  // cut sequence
      {"%C3%A9x", "\xC3\xA9x"},
      {"a;b", "a;b"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_component(c.raw), c.decoded) << c.raw;
  // Built with an explicit length, because a C string literal would end at the NUL byte.
  EXPECT_EQ(decode_component("%00"), std::string(1, '\0'));
}

TEST(Target, QueryFirstValueWinsAndEmptyPiecesDrop) {
  // Pieces in order: both channel values are kept, "limit=" and "flag" are dropped, client is
  // decoded, "=anon" goes under the empty name, "x=1;y=2" stays one pair, the empty piece is
  // skipped, and "limit=5" is kept.
  Query q("channel=a&channel=b&limit=&flag&client=c%20d&=anon&x=1;y=2&&limit=5");
  EXPECT_EQ(q.get("channel"), "a");
  EXPECT_EQ(q.get("limit"), "5");  // the empty first value was dropped
  EXPECT_FALSE(q.get("flag").has_value());
  EXPECT_EQ(q.get("client"), "c d");
  EXPECT_EQ(q.get(""), "anon");
  EXPECT_EQ(q.get("x"), "1;y=2");
  EXPECT_EQ(q.get_or("missing", "20"), "20");
  EXPECT_EQ(Query("a%2Bb=1").get("a+b"), "1");  // names are decoded too
  EXPECT_EQ(Query("a+b=1").get("a b"), "1");
  EXPECT_FALSE(Query("").get("").has_value());
}

}  // namespace
}  // namespace ostrel::http
