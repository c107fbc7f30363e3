/*
 * Tests parse_command_line, effective_settings and max_ttl_seconds through tables of cases, each
 * run under a SCOPED_TRACE naming its arguments. The parse helper captures both output streams so
 * each case can also check what was printed and where. Settings cases are written as JSON objects,
 * read into HubSettings records and compared whole, so a key that is added, dropped or changed
 * fails the case.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "app/settings.h"
#include "json/reader.h"

namespace ostrel::app {
namespace {

// One parse result with everything it printed to standard output and standard error.
struct Parsed {
  ParsedCommandLine result;
  std::string out;
  std::string err;
};

Parsed parse(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  // The streams are read only after parse_command_line returns, since it is what fills them.
  Parsed p{parse_command_line(args, out, err), "", ""};
  p.out = out.str();
  p.err = err.str();
  return p;
}

// Brackets each argument so empty ones and trailing spaces show in the trace, e.g. {"--host", ""}
// becomes "[--host] [] ".
std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += "[" + a + "] ";
  return s;
}

TEST(CommandLine, NoArgumentsGiveNoOptions) {
  Parsed p = parse({});
  ASSERT_FALSE(p.result.exit_code);
  const CommandLine& o = p.result.options;
  // Every optional field absent; only max_buffer_minutes has a value without an option.
  EXPECT_FALSE(o.host || o.port || o.buffer_minutes || o.idle_seconds);
  EXPECT_EQ(o.max_buffer_minutes, 60.0);
  EXPECT_FALSE(o.headless);
  EXPECT_EQ(p.out + p.err, "");
}

TEST(CommandLine, AcceptedValues) {
  // Expected options in CommandLine order; {} stands for an option left absent.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> host;
    std::optional<int64_t> port;
    std::optional<double> buffer;
    double max_buffer;
    std::optional<int64_t> idle;
    bool headless;
  };
  // Parsing only converts: "+80" and "-5" are accepted here, and range checks and the idle floor
  // are left to effective_settings. "--host=" reaches host as an empty string through the rewrite
  // of "--opt=".
  const Case cases[] = {
      {{"--port", "20000"}, {}, 20000, {}, 60, {}, false},
      {{"--port=20000"}, {}, 20000, {}, 60, {}, false},
      {{"--port", "１８７６５"}, {}, 18765, {}, 60, {}, false},  // full-width digits
      {{"--port",
        "\xE3\x80\x80"
        "1_024 "},
       {},
       1024,
       {},
       60,
       {},
       false},                                                     // ideographic space, underscore
      {{"--port", "+80"}, {}, 80, {}, 60, {}, false},              // out of range is for later
      {{"--port", "1", "--port", "2"}, {}, 2, {}, 60, {}, false},  // the last one counts
      {{"--host", ""}, std::string(), {}, {}, 60, {}, false},
      {{"--host="}, std::string(), {}, {}, 60, {}, false},
      {{"--host", "0.0.0.0"}, std::string("0.0.0.0"), {}, {}, 60, {}, false},
      {{"--buffer-minutes", ".5"}, {}, {}, 0.5, 60, {}, false},
      {{"--buffer-minutes=1e3"}, {}, {}, 1000.0, 60, {}, false},
      {{"--max-buffer-minutes", "0.5"}, {}, {}, {}, 0.5, {}, false},
      {{"--max-buffer-minutes", "2"}, {}, {}, {}, 2.0, {}, false},
      {{"--idle-seconds", "30"}, {}, {}, {}, 60, 30, false},
      {{"--idle-seconds", "-5", "--headless"}, {}, {}, {}, 60, -5, true},
      {{"--idle-seconds=-5"}, {}, {}, {}, 60, -5, false},
      {{"--headless", "--host", "::1", "--port", "65535", "--buffer-minutes", "0"},
       std::string("::1"),
       65535,
       0.0,
       60,
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    Parsed p = parse(c.args);
    ASSERT_FALSE(p.result.exit_code) << p.err;
    const CommandLine& o = p.result.options;
    EXPECT_EQ(o.host, c.host);
    EXPECT_EQ(o.port, c.port);
    EXPECT_EQ(o.buffer_minutes, c.buffer);
    EXPECT_EQ(o.max_buffer_minutes, c.max_buffer);
    EXPECT_EQ(o.idle_seconds, c.idle);
    EXPECT_EQ(o.headless, c.headless);
    // An accepted command line prints nothing on either stream.
    EXPECT_EQ(p.out + p.err, "");
  }
}

TEST(CommandLine, RefusedArgumentsExitWithTwoAndUsageOnStandardError) {
  // Refused by the number validators ("1.5", "0x50", an int64_t overflow, "nan", "inf", "1e400", a
  // full-width point), by a missing value, by a stray positional, and by unknown names, including
  // the unique prefix "--hea" and the undefined short "-p".
  const std::vector<std::string> cases[] = {
      {"--port", "abc"},
      {"--port", "1.5"},
      {"--port", "0x50"},
      {"--port", ""},
      {"--port", "99999999999999999999"},  // beyond any port and any int64_t
      {"--port"},
      {"--idle-seconds", "1e3"},
      {"--idle-seconds", "ten"},
      {"--buffer-minutes", "five"},
      {"--buffer-minutes", "nan"},
      {"--buffer-minutes", "inf"},
      {"--max-buffer-minutes", "-Infinity"},
      {"--max-buffer-minutes", "1e400"},
      {"--max-buffer-minutes", "1．5"},  // full-width point
      {"stray"},
      {"--headless", "stray"},
      {"--unknown"},
      {"--hea"},  // no prefixes
      {"-p", "20000"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(joined(args));
    Parsed p = parse(args);
    ASSERT_TRUE(p.result.exit_code);
    EXPECT_EQ(*p.result.exit_code, 2);
    EXPECT_EQ(p.out, "");
    // rfind with position 0 tests for a prefix: the usage line must open standard error.
    EXPECT_EQ(p.err.rfind("Usage: OstrelHub [OPTIONS]\n", 0), 0u) << p.err;
    EXPECT_NE(p.err.find("OstrelHub: error: "), std::string::npos) << p.err;
  }
}

TEST(CommandLine, HelpListsTheOptionsInOrderOnStandardOutput) {
  for (const char* flag : {"--help", "-h"}) {
    // --headless comes before the help flag to show that help still wins and exits with 0.
    Parsed p = parse({"--headless", flag});
    ASSERT_TRUE(p.result.exit_code);
    EXPECT_EQ(*p.result.exit_code, 0);
    EXPECT_EQ(p.err, "");
    const std::string& h = p.out;
    EXPECT_NE(h.find("OstrelHub local copy relay"), std::string::npos) << h;
    EXPECT_NE(h.find("no settings window"), std::string::npos) << h;
    // Each option is searched for after the previous match, so all must appear after "--help" and
    // in declaration order; the trailing space requires the whole option name.
    size_t last = h.find("--help");
    ASSERT_NE(last, std::string::npos);
    for (const char* opt : {"--host", "--port", "--buffer-minutes", "--max-buffer-minutes",
                            "--idle-seconds", "--headless"}) {
      size_t at = h.find(std::string(opt) + " ", last + 1);
      ASSERT_NE(at, std::string::npos) << opt << " in\n" << h;
      EXPECT_GT(at, last) << opt;
      last = at;
    }
  }
}

TEST(CommandLine, VersionOnStandardOutput) {
  Parsed p = parse({"--version"});
  ASSERT_TRUE(p.result.exit_code);
  EXPECT_EQ(*p.result.exit_code, 0);
  // Built from PROGRAM_NAME and VERSION, followed by a line break.
  EXPECT_EQ(p.out, "OstrelHub 2.0.0\n");
  EXPECT_EQ(p.err, "");
}

// ---- laying the options over the settings record ----

HubSettings record(std::string_view json_object) {
  std::optional<json::Value> v = json::read(json_object);
  EXPECT_TRUE(v && v->is_object()) << json_object;
  return v ? v->object() : HubSettings{};
}

// Options from arguments that must parse; a refusal fails the test.
CommandLine options(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  ParsedCommandLine p = parse_command_line(args, out, err);
  EXPECT_FALSE(p.exit_code) << err.str();
  return p.options;
}

TEST(EffectiveSettings, OptionsOverTheFile) {
  struct Case {
    const char* file;  // JSON object as loaded (defaults already laid under it)
    std::vector<std::string> args;
    const char* expected;
  };
  // Every key effective_settings touches, plus "extra", which no option names and which must
  // survive every case.
  const char* base =
      R"({"host": "10.0.0.1", "port": 20000, "buffer_minutes": 5.0, "idle_enabled": false,
                         "idle_seconds": 45, "extra": 1})";
  // Ports 80, 1023 and 65536 become DEFAULT_PORT 18765, never the file's 20000, while 1024 and
  // full-width 65535 are kept; --idle-seconds 5 with --headless is raised to 10, and --headless
  // alone keeps the file's idle settings.
  const Case cases[] = {
      {base, {}, base},
      {base, {"--host", ""}, base},
      {base,
       {"--host", "0.0.0.0"},
       R"({"host": "0.0.0.0", "port": 20000, "buffer_minutes": 5.0, "idle_enabled": false, "idle_seconds": 45,
           "extra": 1})"},
      {base,
       {"--port", "80"},
       R"({"host": "10.0.0.1", "port": 18765, "buffer_minutes": 5.0, "idle_enabled": false, "idle_seconds": 45,
           "extra": 1})"},
      {base,
       {"--port", "1023"},
       R"({"host": "10.0.0.1", "port": 18765, "buffer_minutes": 5.0, "idle_enabled": false, "idle_seconds": 45,
           "extra": 1})"},
      {base,
       {"--port", "65536"},
       R"({"host": "10.0.0.1", "port": 18765, "buffer_minutes": 5.0, "idle_enabled": false, "idle_seconds": 45,
           "extra": 1})"},
      {base,
       {"--port", "1024"},
       R"({"host": "10.0.0.1", "port": 1024, "buffer_minutes": 5.0, "idle_enabled": false, "idle_seconds": 45,
           "extra": 1})"},
      {base,
       {"--port", "６５５３５"},
       R"({"host": "10.0.0.1", "port": 65535, "buffer_minutes": 5.0, "idle_enabled": false, "idle_seconds": 45,
           "extra": 1})"},
      {base,
       {"--buffer-minutes", "0"},
       R"({"host": "10.0.0.1", "port": 20000, "buffer_minutes": 0.0, "idle_enabled": false, "idle_seconds": 45,
           "extra": 1})"},
      // --idle-seconds counts only with --headless
      {base, {"--idle-seconds", "30"}, base},
      {base,
       {"--idle-seconds", "30", "--headless"},
       R"({"host": "10.0.0.1", "port": 20000, "buffer_minutes": 5.0, "idle_enabled": true, "idle_seconds": 30,
           "extra": 1})"},
      {base,
       {"--idle-seconds", "5", "--headless"},
       R"({"host": "10.0.0.1", "port": 20000, "buffer_minutes": 5.0, "idle_enabled": true, "idle_seconds": 10,
           "extra": 1})"},
      {R"({"idle_enabled": true, "idle_seconds": 45})",
       {"--idle-seconds", "0", "--headless"},
       R"({"idle_enabled": false, "idle_seconds": 10})"},
      {R"({"idle_enabled": true, "idle_seconds": 45})",
       {"--idle-seconds", "-3", "--headless"},
       R"({"idle_enabled": false, "idle_seconds": 10})"},
      {R"({"idle_enabled": true, "idle_seconds": 45})",
       {"--headless"},
       R"({"idle_enabled": true, "idle_seconds": 45})"},
      // the port test also covers the file's port, and a port that is no number
      {R"({"port": 80})", {}, R"({"port": 18765})"},
      {R"({"port": "abc"})", {}, R"({"port": 18765})"},
      {R"({"port": null})", {}, R"({"port": 18765})"},
      {R"({"port": "20000"})", {}, R"({"port": "20000"})"},  // kept as the file gave it
      {R"({"port": 20000.5})", {}, R"({"port": 20000.5})"},
      {R"({"port": 1e30})", {}, R"({"port": 18765})"},
      {R"({"port": 65535})", {"--port", "65536"}, R"({"port": 18765})"},
      {R"({})", {}, R"({})"},  // absent stays absent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " with " + joined(c.args));
    // Both sides go through record(), so the expected JSON is compared as a record rather than as
    // text.
    EXPECT_EQ(effective_settings(record(c.file), options(c.args)), record(c.expected));
  }
}

TEST(EffectiveSettings, MaximumLifetime) {
  struct Case {
    double minutes;
    int64_t seconds;
  };
  // 60 minutes give 3600 seconds; 0 and -5 give the floor 60; 1e300 saturates at the largest
  // int64_t.
  const Case cases[] = {{60, 3600},
                        {0.5, 60},
                        {2, 120},
                        {0, 60},
                        {-5, 60},
                        {1.999, 119},
                        {1e300, std::numeric_limits<int64_t>::max()}};
  for (const Case& c : cases) EXPECT_EQ(max_ttl_seconds(c.minutes), c.seconds) << c.minutes;
}

}  // namespace
}  // namespace ostrel::app
