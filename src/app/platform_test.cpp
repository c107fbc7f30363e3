#include "app/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

#include "app/single_instance.h"

namespace ostrel::app {
namespace {

namespace fs = std::filesystem;

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() /
           ("ostrel_platform_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(TempFolder, ReplaceFileCreatesAndReplacesWhole) {
  const fs::path target = dir_ / "f.json";
  ASSERT_TRUE(replace_file(target, "first, and longer"));
  EXPECT_EQ(contents(target), "first, and longer");
  ASSERT_TRUE(replace_file(target, std::string("se\0cond", 7)));
  EXPECT_EQ(contents(target), std::string("se\0cond", 7));  // no tail of the old content
  ASSERT_TRUE(replace_file(target, ""));
  EXPECT_EQ(contents(target), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()),
            1);  // no temporary left
}

TEST_F(TempFolder, ReplaceFileOverADirectoryFailsAndKeepsIt) {
  const fs::path target = dir_ / "taken";
  fs::create_directory(target);
  EXPECT_FALSE(replace_file(target, "x"));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_FALSE(fs::exists(dir_ / "taken.tmp"));
}

TEST(Platform, ExecutableDirIsAFolder) {
  fs::path d = executable_dir();
  EXPECT_TRUE(d.is_absolute()) << d;
  EXPECT_TRUE(fs::is_directory(d)) << d;
}

TEST(Platform, InterruptWatchStartsAndStopsQuietly) {
  // The watch's own wake-up must never reach a thread that does not wait for
  // it: that would end this process.  The caller here blocks nothing.
  std::atomic<int> calls{0};
  for (int i = 0; i < 20; ++i) {
    InterruptWatch watch([&calls] { ++calls; });
  }
  EXPECT_EQ(calls.load(), 0);
}

TEST(SingleInstance, ASecondGuardSeesTheFirst) {
  SingleInstanceGuard first, second;
  const bool a = first.already_running();
  const bool b = second.already_running();
#ifdef _WIN32
  (void)a;  // a hub of another test run may hold the marker already
  EXPECT_TRUE(b);
#else
  EXPECT_FALSE(a || b);  // no guard here: every start runs alone
#endif
}

}  // namespace
}  // namespace ostrel::app
