/*
 * Tests the settings code in three groups. The first loads and saves real files in a fresh
 * temporary folder per test. The second covers the per-key readers with their fallbacks and
 * saturation. The third covers the Runtime values apply_runtime_from_cfg derives. Records are
 * built from JSON text through parse and record, so each case states a value as a file would hold
 * it, including NaN, Infinity and integers beyond int64_t.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "app/constants.h"
#include "app/platform.h"
#include "json/reader.h"

namespace ostrel::app {
namespace {

namespace fs = std::filesystem;

// The expected result wherever a conversion saturates at the top.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// A fresh folder per test, removed afterwards.
class SettingsFile : public ::testing::Test {
 protected:
  // Two random_device draws make the folder name unlikely to clash between runs. path_ names the
  // settings file inside it, which is not created here.
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() /
           ("ostrel_settings_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
    path_ = dir_ / SETTINGS_FILE_NAME;
  }
  // The error_code overload keeps a failed cleanup from throwing in TearDown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Binary mode writes the bytes unchanged, including CR and zero bytes.
  void write(std::string_view bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Member names in record order, used to check key order.
  std::vector<std::string> keys(const HubSettings& cfg) const {
    std::vector<std::string> names;
    for (const json::Member& m : cfg) names.push_back(m.name);
    return names;
  }

  fs::path dir_;
  fs::path path_;
};

// A parse failure is recorded but the test goes on, with a default Value in place of the document.
json::Value parse(std::string_view text) {
  std::optional<json::Value> v = json::read(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(json::Value());
}

HubSettings record(std::string_view json_object) { return parse(json_object).object(); }

// The fixed order of default_settings and of every loaded record.
const std::vector<std::string> kFiveKeys = {"host", "port", "buffer_minutes", "idle_enabled",
                                            "idle_seconds"};

TEST_F(SettingsFile, DefaultsAreTheFiveKeysInOrder) {
  HubSettings d = default_settings();
  EXPECT_EQ(keys(d), kFiveKeys);
  EXPECT_EQ(*d.find("host"), json::Value("127.0.0.1"));
  EXPECT_EQ(*d.find("port"), json::Value(18765));
  // Stored as a real so it is written as "5.0", as the file-text test expects.
  ASSERT_TRUE(d.find("buffer_minutes")->is_real());  // 5.0, written as a real
  EXPECT_EQ(d.find("buffer_minutes")->real(), 5.0);
  EXPECT_EQ(*d.find("idle_enabled"), json::Value(false));
  EXPECT_EQ(*d.find("idle_seconds"), json::Value(45));
}

TEST_F(SettingsFile, MissingFileOrDirectoryGivesDefaults) {
  EXPECT_EQ(load_settings_from(path_), default_settings());
  // A directory at the path also gives the defaults, since only a regular file is read.
  fs::create_directory(path_);
  EXPECT_EQ(load_settings_from(path_), default_settings());
}

TEST_F(SettingsFile, UnusableDocumentsGiveDefaults) {
  using namespace std::literals;
  // Each document must give exactly the defaults, with no partial use of a usable member. The sv
  // suffix keeps the zero byte in the fourth case from the end, and the byte-order mark makes an
  // otherwise valid object unusable.
  const std::string_view cases[] = {
      "[1, 2]",
      "42",
      "null",
      "true",
      "\"text\"",
      "",
      "   \n",
      "\xEF\xBB\xBF{\"port\": 20000}",          // byte-order mark
      "{\"port\": 20000} x",                    // something after the document
      "{\"port\": 20000",                       // cut off, as a half-written file
      "{\"port\": 20000}\0"sv,                  // a zero byte after it
      "{\"host\": \"\xFF\", \"port\": 20000}",  // not UTF-8
      "{'port': 20000}",
  };
  for (std::string_view doc : cases) {
    write(doc);
    EXPECT_EQ(load_settings_from(path_), default_settings()) << "document: " << doc;
  }
}

TEST_F(SettingsFile, OnlyAPortKeepsTheOtherDefaults) {
  // Trailing CR, tab and space after the object are accepted.
  write("{\"port\": 20000}\r\n\t ");
  HubSettings cfg = load_settings_from(path_);
  HubSettings expected = default_settings();
  expected.set("port", 20000);
  EXPECT_EQ(cfg, expected);
}

TEST_F(SettingsFile, ValuesAreKeptAsGivenAndExtraKeysFollowInFileOrder) {
  // "zeta" appears twice: it keeps the place of its first appearance and takes the last value. The
  // reader accepts NaN, which loads as a real.
  write(R"({"zeta": [1, {"a": null}], "idle_seconds": "7", "alpha": "x", "host": "ホスト",
           "port": NaN, "zeta": "last wins"})");
  HubSettings cfg = load_settings_from(path_);
  std::vector<std::string> expected_keys = kFiveKeys;
  expected_keys.push_back("zeta");
  expected_keys.push_back("alpha");
  EXPECT_EQ(keys(cfg), expected_keys);
  EXPECT_EQ(*cfg.find("zeta"), json::Value("last wins"));
  EXPECT_EQ(*cfg.find("idle_seconds"), json::Value("7"));  // not converted on loading
  EXPECT_EQ(*cfg.find("host"), json::Value("ホスト"));
  EXPECT_TRUE(cfg.find("port")->is_real() && std::isnan(cfg.find("port")->real()));
}

TEST_F(SettingsFile, DefaultRecordIsWrittenAsTheSevenLines) {
  const std::string nl(text_file_newline());
  // Two-space indent, ": " after names, the platform's line breaks and no final newline. An empty
  // record stays on one line as "{}".
  const std::string expected = "{" + nl + "  \"host\": \"127.0.0.1\"," + nl + "  \"port\": 18765," +
                               nl + "  \"buffer_minutes\": 5.0," + nl +
                               "  \"idle_enabled\": false," + nl + "  \"idle_seconds\": 45" + nl +
                               "}";
  EXPECT_EQ(settings_file_text(default_settings()), expected);
  ASSERT_TRUE(save_settings_to(path_, default_settings()));
  EXPECT_EQ(contents(), expected);
  EXPECT_EQ(settings_file_text(HubSettings{}), "{}");
}

// A save writes the given record and nothing else, so the loaded "extra" key disappears once a
// record without it is saved.
TEST_F(SettingsFile, SaveRoundTripsAndASaveOfTheFiveKeysDropsExtras) {
  write(R"({"port": 20000, "extra": {"nested": [1, 2.5]}})");
  HubSettings loaded = load_settings_from(path_);
  ASSERT_NE(loaded.find("extra"), nullptr);

  HubSettings edited = record(R"({"host": "127.0.0.1", "port": 20001, "buffer_minutes": 1.5,
                                  "idle_enabled": true, "idle_seconds": 30})");
  ASSERT_TRUE(save_settings_to(path_, edited));
  HubSettings again = load_settings_from(path_);
  EXPECT_EQ(again, edited);
  EXPECT_EQ(again.find("extra"), nullptr);
  EXPECT_FALSE(fs::exists(dir_ / "hub_settings.json.tmp"));

  // Non-ASCII text is written as it is and read back the same.
  edited.set("host", "ｌｏｃａｌ");
  edited.set("note", json::Array{json::Value(1), json::Value("é")});
  ASSERT_TRUE(save_settings_to(path_, edited));
  // Non-ASCII text appears raw in the file bytes rather than escaped.
  EXPECT_NE(contents().find("ｌｏｃａｌ"), std::string::npos);
  EXPECT_EQ(load_settings_from(path_), edited);
}

// The previous bytes must survive two failures. A directory at the temporary path stops the file
// from being created, and a symbolic link to /dev/full makes the write fail part way. In both
// cases the target file and the port it holds stay as before.
TEST_F(SettingsFile, FailedSaveLeavesThePreviousFileWhole) {
  const HubSettings before = record(R"({"port": 20000})");
  ASSERT_TRUE(save_settings_to(path_, before));
  const std::string before_bytes = contents();
  HubSettings after = default_settings();
  after.set("port", 30000);
  const fs::path tmp = dir_ / "hub_settings.json.tmp";

  // The new file cannot even be created.
  fs::create_directory(tmp);
  EXPECT_FALSE(save_settings_to(path_, after));
  EXPECT_EQ(contents(), before_bytes);
  EXPECT_EQ(load_settings_from(path_), load_settings_from(path_));
  EXPECT_EQ(*load_settings_from(path_).find("port"), json::Value(20000));
  fs::remove(tmp);

  // The write itself fails part way (a full disk).
  std::error_code ec;
  if (!fs::exists("/dev/full", ec)) GTEST_SKIP() << "no /dev/full here";
  fs::create_symlink("/dev/full", tmp, ec);
  if (ec) GTEST_SKIP() << "cannot create a symbolic link here";
  EXPECT_FALSE(save_settings_to(path_, after));
  EXPECT_EQ(contents(), before_bytes);
  EXPECT_EQ(*load_settings_from(path_).find("port"), json::Value(20000));
  // symlink_status looks at the link itself, so this checks that replace_file removed the
  // temporary link and not only its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));  // the broken temporary is cleaned up

  // And a later save works again.
  EXPECT_TRUE(save_settings_to(path_, after));
  EXPECT_EQ(*load_settings_from(path_).find("port"), json::Value(30000));
}

TEST_F(SettingsFile, SaveIntoAMissingFolderChangesNothingAndSaysNothing) {
  const fs::path nowhere = dir_ / "no" / "such" / SETTINGS_FILE_NAME;
  // replace_file creates no parent folders, so the save fails and leaves no trace.
  EXPECT_FALSE(save_settings_to(nowhere, default_settings()));
  EXPECT_FALSE(fs::exists(dir_ / "no"));
}

TEST(SettingsPath, IsBesideTheExecutable) {
  EXPECT_EQ(settings_path().filename(), fs::path("hub_settings.json"));
  EXPECT_EQ(settings_path().parent_path(), executable_dir());
  EXPECT_TRUE(fs::is_directory(executable_dir()));
}

// ---- readers ----

struct ReaderCase {
  // The value each reader should return for doc.
  const char* doc;
  std::string host;
  int64_t port;
  double buffer_minutes;
  bool idle_enabled;
  int64_t idle_seconds;
};

TEST(SettingsReaders, ConvertOrFallBackPerKey) {
  const double inf = std::numeric_limits<double>::infinity();
  // Worked cases include the following. Full-width digits padded with spaces read as 20000. The
  // text "false" reads as true, while empty text reads as false. A real 12.9 is cut to 12, but the
  // text "1.5" falls back to 45. NaN reads as true for idle_enabled. An Infinity port and the text
  // "99999999999999999999" saturate to kMax.
  const ReaderCase cases[] = {
      {"{}", "127.0.0.1", 18765, 5.0, false, 45},
      {R"({"host": "0.0.0.0", "port": 20000, "buffer_minutes": 1.5, "idle_enabled": true, "idle_seconds": 30})",
       "0.0.0.0", 20000, 1.5, true, 30},
      // texts that are numbers, and full-width digits
      {R"({"port": " ２００００ ", "buffer_minutes": "2.5", "idle_enabled": "false", "idle_seconds": "12"})",
       "127.0.0.1", 20000, 2.5, true, 12},
      // reals where whole numbers are expected are cut; wholes read as reals
      {R"({"host": 7, "port": 20000.9, "buffer_minutes": 3, "idle_enabled": 0, "idle_seconds": 12.9})",
       "7", 20000, 3.0, false, 12},
      // wrong kinds fall back to that key's default, the rest still counts
      {R"({"port": null, "buffer_minutes": [], "idle_enabled": {}, "idle_seconds": {"a": 1}})",
       "127.0.0.1", 18765, 5.0, false, 45},
      {R"({"port": "abc", "buffer_minutes": "five", "idle_enabled": "", "idle_seconds": "1.5", "host": "h"})",
       "h", 18765, 5.0, false, 45},
      {R"({"port": NaN, "buffer_minutes": NaN, "idle_enabled": NaN, "idle_seconds": NaN})",
       "127.0.0.1", 18765, 5.0, true, 45},
      // numbers beyond int64_t are held at its limits
      {R"({"port": 99999999999999999999999, "idle_seconds": 99999999999999999999999, "buffer_minutes": 1e400})",
       "127.0.0.1", kMax, inf, false, kMax},
      {R"({"idle_seconds": -99999999999999999999999, "buffer_minutes": -1e400})", "127.0.0.1",
       18765, -inf, false, std::numeric_limits<int64_t>::min()},
      {R"({"idle_seconds": 1e300, "port": Infinity})", "127.0.0.1", kMax, 5.0, false, kMax},
      {R"({"idle_seconds": "99999999999999999999"})", "127.0.0.1", 18765, 5.0, false, kMax},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.doc);
    HubSettings cfg = record(c.doc);
    EXPECT_EQ(cfg_host(cfg), c.host);
    EXPECT_EQ(cfg_port(cfg), c.port);
    EXPECT_EQ(cfg_buffer_minutes(cfg), c.buffer_minutes);
    EXPECT_EQ(cfg_idle_enabled(cfg), c.idle_enabled);
    EXPECT_EQ(cfg_idle_seconds(cfg), c.idle_seconds);
  }
}

TEST(SettingsReaders, PortRangeAndWholeSeconds) {
  EXPECT_FALSE(port_in_range(1023));
  EXPECT_TRUE(port_in_range(1024));
  EXPECT_TRUE(port_in_range(65535));
  EXPECT_FALSE(port_in_range(65536));
  EXPECT_FALSE(port_in_range(-1));

  // 1.999 minutes is 119.94 s, cut toward zero to 119, and -1.999 likewise gives -119.
  EXPECT_EQ(whole_seconds(1.999), 119);
  EXPECT_EQ(whole_seconds(-1.999), -119);
  EXPECT_EQ(whole_seconds(1e300), kMax);
  EXPECT_EQ(whole_seconds(std::numeric_limits<double>::infinity()), kMax);
  EXPECT_EQ(whole_seconds(-1e300), std::numeric_limits<int64_t>::min());
  // Near the limit: 9e18 seconds fit, 9.6e18 do not.
  EXPECT_EQ(whole_seconds(1.5e17), 9000000000000000000);
  EXPECT_EQ(whole_seconds(1.6e17), kMax);
}

// ---- applying ----

TEST(ApplyRuntime, DefaultLifetimeFromBufferMinutes) {
  struct Case {
    const char* buffer_minutes;  // JSON text, or nullptr for absent
    int64_t ttl;
  };
  // 0.25, 0, -3 and -1e300 all fall below 30 s and are raised to 30. 61 gives 3660 even though
  // this exceeds max_ttl_sec, since no cap is applied here. "true" gives 60, so it reads as one
  // minute. NaN and null fall back to 5 minutes.
  const Case cases[] = {
      {nullptr, 300}, {"5.0", 300},       {"0.25", 30},      {"1.999", 119}, {"0", 30},
      {"-3", 30},     {"61", 3660},       {"\"2\"", 120},    {"null", 300},  {"1e300", kMax},
      {"-1e300", 30}, {"Infinity", kMax}, {"-Infinity", 30}, {"NaN", 300},   {"true", 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffer_minutes ? c.buffer_minutes : "absent");
    HubSettings cfg;
    if (c.buffer_minutes) cfg.set("buffer_minutes", parse(c.buffer_minutes));
    Runtime rt;
    apply_runtime_from_cfg(cfg, rt);
    EXPECT_EQ(rt.default_ttl_sec.load(), c.ttl);
    // max_ttl_sec keeps its initial 3600 whatever the record holds.
    EXPECT_EQ(rt.max_ttl_sec.load(), 3600);  // never touched here
  }
}

TEST(ApplyRuntime, IdleExitFromEnabledAndSeconds) {
  struct Case {
    const char* idle_enabled;  // JSON text, or nullptr for absent
    const char* idle_seconds;
    int64_t idle;
  };
  // Among the enabled values, "no" and [0] count as on while "" and [] count as off. Seconds below
  // 10 are raised to 10. 12.9 is cut to 12, and a null or absent value gives 45.
  const Case cases[] = {
      {nullptr, nullptr, 0},   {"false", "100", 0},    {"true", "45", 45},   {"true", "3", 10},
      {"true", "0", 10},       {"true", "-7", 10},     {"true", "12.9", 12}, {"true", nullptr, 45},
      {"\"no\"", "20", 20},    {"\"\"", "20", 0},      {"1", "\"30\"", 30},  {"true", "null", 45},
      {"true", "1e300", kMax}, {"true", "-1e300", 10}, {"[0]", "15", 15},    {"[]", "15", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.idle_enabled ? c.idle_enabled : "absent") + " / " +
                 (c.idle_seconds ? c.idle_seconds : "absent"));
    HubSettings cfg;
    if (c.idle_enabled) cfg.set("idle_enabled", parse(c.idle_enabled));
    if (c.idle_seconds) cfg.set("idle_seconds", parse(c.idle_seconds));
    Runtime rt;
    // Starting at 999 shows the value is overwritten even when the idle exit is off and the result
    // is 0.
    rt.idle_sec.store(999);  // replaced whatever it held
    apply_runtime_from_cfg(cfg, rt);
    EXPECT_EQ(rt.idle_sec.load(), c.idle);
  }
}

// The applied record is a copy. Changing cfg afterwards leaves it alone, and a later apply swaps
// in a new copy while the earlier pointer still sees the old port.
TEST(ApplyRuntime, AppliedRecordIsACopyWithExtraKeys) {
  HubSettings cfg = default_settings();
  cfg.set("extra", "kept");
  Runtime rt;
  apply_runtime_from_cfg(cfg, rt);
  cfg.set("port", 20000);  // later changes do not reach the applied copy
  std::shared_ptr<const HubSettings> applied = rt.settings();
  EXPECT_EQ(*applied->find("port"), json::Value(18765));
  ASSERT_NE(applied->find("extra"), nullptr);
  EXPECT_EQ(*applied->find("extra"), json::Value("kept"));

  apply_runtime_from_cfg(cfg, rt);
  EXPECT_EQ(*rt.settings()->find("port"), json::Value(20000));
  EXPECT_EQ(*applied->find("port"), json::Value(18765));  // the old copy never changes in place
}

}  // namespace
}  // namespace ostrel::app
