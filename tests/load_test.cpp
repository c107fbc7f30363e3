// Load and fault tests through the real program: many publishers and
// receivers at once (delivery to every receiver, counts, memory afterwards),
// idle connections that never finish their request, the connection cap, and
// the limits of the HTTP layer as the built program applies them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "json/reader.h"
#include "support/hub_process.h"
#include "support/raw_http.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTREL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OSTREL_TEST_SANITIZED 1
#endif
#endif

namespace ostrel::test {
namespace {

using Clock = std::chrono::steady_clock;

#ifdef OSTREL_TEST_SANITIZED
// The hub is built with the same sanitizer as this test: its allocator keeps
// freed memory in quarantine, so resident memory says nothing about leaks.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Under load a reply may take a while; a request that gets none within this
// time counts as failed.
constexpr double kRequestTimeout = 60;

// ---- helpers ----

std::optional<json::Object> object_of(const RawReply& r) {
  if (r.status != 200) return std::nullopt;
  std::optional<json::Value> v = json::read(r.body);
  if (!v || !v->is_object()) return std::nullopt;
  return v->object();
}

std::optional<json::Object> get(uint16_t port, const std::string& target) {
  return object_of(raw_exchange(port, "GET " + target + " HTTP/1.0\r\n\r\n", kRequestTimeout));
}

std::optional<json::Object> post(uint16_t port, const std::string& target,
                                 const std::string& body) {
  return object_of(raw_exchange(port,
                                "POST " + target + " HTTP/1.0\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body,
                                kRequestTimeout));
}

bool is_true(const json::Object& o, std::string_view name) {
  const json::Value* v = o.find(name);
  return v && v->is_bool() && v->boolean();
}

const json::Array* array_member(const json::Object& o, std::string_view name) {
  const json::Value* v = o.find(name);
  return v && v->is_array() ? &v->array() : nullptr;
}

std::string text_member(const json::Object& o, std::string_view name) {
  const json::Value* v = o.find(name);
  return v && v->is_text() ? v->text() : std::string();
}

bool holds(const json::Array* list, const std::string& text) {
  if (!list) return false;
  return std::any_of(list->begin(), list->end(),
                     [&](const json::Value& v) { return v.is_text() && v.text() == text; });
}

// A field of /proc/PID/status or /proc/PID/limits, as the text after `key`.
std::string proc_field(pid_t pid, const char* file, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return {};
}

// Resident memory of a process in KiB, or -1.
long rss_kib(pid_t pid) {
  const std::string v = proc_field(pid, "status", "VmRSS:");
  return v.empty() ? -1 : std::stol(v);
}

// The soft limit of open files of a process, or 0 when unknown.
long open_files_limit(pid_t pid) {
  std::istringstream in(proc_field(pid, "limits", "Max open files"));
  std::string soft;
  in >> soft;
  if (soft == "unlimited") return 1L << 30;
  return soft.empty() ? 0 : std::stol(soft);
}

// Raises this process's soft open-file limit to at least `want` if the hard
// limit allows; children started afterwards inherit it.  Returns the soft
// limit now in force.
rlim_t raise_open_files(rlim_t want) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur < want) {
    lim.rlim_cur = std::min(want, lim.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lim);
    ::getrlimit(RLIMIT_NOFILE, &lim);
  }
  return lim.rlim_cur;
}

// A connection to the hub that this test keeps open; closed by the destructor.
class OpenConnection {
 public:
  explicit OpenConnection(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~OpenConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // True iff the hub has not closed its side: nothing to read and no end of
  // stream.  Any bytes that arrived are added to received().
  bool still_open() {
    for (;;) {
      char buf[512];
      ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        received_.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) return false;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
  }

  // Waits up to timeout_sec for the hub to close its side.
  bool wait_closed(double timeout_sec) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_sec);
    while (still_open()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long>(left, 200)));
    }
    return true;
  }

  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  std::string received_;
};

// A headless hub on a free port of its own.
struct Hub {
  HubProcess process;
  uint16_t port = free_port();

  // open_files: the soft open-file limit the hub starts with (it inherits this
  // process's at fork); 0 leaves it as it is.
  bool start(rlim_t open_files = 0) {
    if (!process.ready()) return false;
    process.write_settings("{\"port\": " + std::to_string(port) + "}");
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    if (open_files > 0) {
      rlimit low = saved;
      low.rlim_cur = std::min(open_files, saved.rlim_cur);
      ::setrlimit(RLIMIT_NOFILE, &low);
    }
    process.start({"--headless"});
    ::setrlimit(RLIMIT_NOFILE, &saved);
    return process.wait_healthy(port, 30);
  }
};

// Far below what the tests below hold open: the hub has to raise its own.
constexpr rlim_t kLowOpenFiles = 256;

// Ends the hub through its exit route and checks that it ends cleanly with
// nothing on its error stream: a sanitizer build writes its reports there (a
// race, a leak at exit) and then ends with a code of its own.
void shut_down_cleanly(Hub& hub) {
  RawReply r = raw_exchange(hub.port, "POST /v1/shutdown HTTP/1.0\r\nContent-Length: 0\r\n\r\n",
                            kRequestTimeout);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(hub.process.wait(kRequestTimeout), 0);
  EXPECT_EQ(hub.process.err(), "");
}

// Problems seen on worker threads, reported on the test's own thread.
class Faults {
 public:
  void add(std::string what) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    if (examples_.size() < 20) examples_.push_back(std::move(what));
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  std::string examples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string s;
    for (const std::string& e : examples_) s += "  " + e + "\n";
    return s;
  }

 private:
  mutable std::mutex mutex_;
  size_t count_ = 0;
  std::vector<std::string> examples_;
};

// ---- many publishers and receivers ----

struct LoadPlan {
  std::string channel;
  int publishers = 100;
  int per_publisher = 6;
  double publish_seconds = 3.0;  // publishes of each publisher are spread over this time
  int receivers = 20;
  size_t comment_bytes = 8192;  // makes the events weigh enough to show in memory
  double deadline_sec = 600;    // the whole run, draining included
};

struct LoadOutcome {
  std::vector<std::string> published;        // event ids, all publishers
  std::vector<std::set<std::string>> acked;  // per receiver
  size_t requests = 0;
};

// Publishers post "open" events with tickets of their own; each receiver,
// under its own client id, pulls, checks that nothing it has acknowledged is
// listed again, and acknowledges everything listed, until the publishers are
// done and a pull lists nothing.
LoadOutcome run_load(uint16_t port, const LoadPlan& plan, Faults& faults) {
  std::atomic<bool> publishers_done{false};
  std::atomic<size_t> requests{0};
  std::mutex published_mutex;
  LoadOutcome out;
  out.acked.resize(static_cast<size_t>(plan.receivers));
  const auto deadline = Clock::now() + std::chrono::duration<double>(plan.deadline_sec);
  const std::string comment(plan.comment_bytes, 'c');

  std::vector<std::thread> receivers;
  for (int r = 0; r < plan.receivers; ++r) {
    receivers.emplace_back([&, r] {
      const std::string client = "receiver-" + std::to_string(r);
      std::set<std::string>& acked = out.acked[static_cast<size_t>(r)];
      const std::string pull =
          "/v1/pull?channel=" + plan.channel + "&client=" + client + "&limit=100";
      for (;;) {
        if (Clock::now() > deadline || faults.count() > 1000) {
          faults.add(client + ": gave up");
          return;
        }
        const bool done_before = publishers_done.load();
        ++requests;
        std::optional<json::Object> reply = get(port, pull);
        if (!reply || !is_true(*reply, "ok")) {
          faults.add(client + ": pull failed");
          continue;
        }
        const json::Array* events = array_member(*reply, "events");
        if (!events) {
          faults.add(client + ": pull without events");
          continue;
        }
        if (whole_member(*reply, "pending") != static_cast<int64_t>(events->size()))
          faults.add(client + ": pending is not the number of items");
        if (events->empty()) {
          if (done_before) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          continue;
        }
        for (const json::Value& item : *events) {
          if (!item.is_object()) {
            faults.add(client + ": item is no object");
            continue;
          }
          const std::string id = text_member(item.object(), "id");
          if (acked.count(id)) faults.add(client + ": listed after its acknowledgement: " + id);
          if (holds(array_member(item.object(), "acked_by"), client))
            faults.add(client + ": listed with itself in acked_by: " + id);
          ++requests;
          std::optional<json::Object> ack = post(port, "/v1/ack",
                                                 R"({"channel":")" + plan.channel + R"(","id":")" +
                                                     id + R"(","client":")" + client + "\"}");
          if (!ack || !is_true(*ack, "ok") || !holds(array_member(*ack, "acked_by"), client) ||
              whole_member(*ack, "removed") != 0) {
            faults.add(client + ": acknowledgement not recorded: " + id);
            continue;
          }
          acked.insert(id);
        }
      }
    });
  }

  std::vector<std::thread> publishers;
  for (int p = 0; p < plan.publishers; ++p) {
    publishers.emplace_back([&, p] {
      std::mt19937 rng(static_cast<unsigned>(p));
      const double period = plan.publish_seconds / plan.per_publisher;
      std::this_thread::sleep_for(
          std::chrono::duration<double>(std::uniform_real_distribution<double>(0, period)(rng)));
      std::vector<std::string> mine;
      for (int k = 0; k < plan.per_publisher; ++k) {
        const std::string body =
            R"({"channel":")" + plan.channel + R"(","event":"open","ticket":"p)" +
            std::to_string(p) + "-" + std::to_string(k) +
            R"(","symbol":"EURUSD","side":1,"lots":0.01,"ttl_sec":3600,"comment":")" + comment +
            "\"}";
        ++requests;
        std::optional<json::Object> reply = post(port, "/v1/publish", body);
        const std::string id = reply ? text_member(*reply, "id") : std::string();
        if (!reply || !is_true(*reply, "ok") || id.size() != 36) {
          faults.add("publisher " + std::to_string(p) + ": publish failed");
        } else {
          mine.push_back(id);
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(period));
      }
      std::lock_guard<std::mutex> lock(published_mutex);
      out.published.insert(out.published.end(), mine.begin(), mine.end());
    });
  }
  for (std::thread& t : publishers) t.join();
  publishers_done = true;
  for (std::thread& t : receivers) t.join();
  out.requests = requests.load();
  return out;
}

// Removes every listed event with acknowledgements without a client id.
void remove_all(uint16_t port, const std::string& channel, const std::vector<std::string>& ids,
                Faults& faults) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < ids.size(); i = next++) {
        std::optional<json::Object> r =
            post(port, "/v1/ack", R"({"channel":")" + channel + R"(","id":")" + ids[i] + "\"}");
        if (!r || !is_true(*r, "ok") || whole_member(*r, "removed") != 1)
          faults.add("removal failed: " + ids[i]);
      }
    });
  }
  for (std::thread& t : workers) t.join();
}

// Checks delivery and the counts the hub reports while the events are held.
void check_load(uint16_t port, const LoadPlan& plan, const LoadOutcome& out, const Faults& faults) {
  EXPECT_EQ(faults.count(), 0u) << faults.examples();
  const size_t expected =
      static_cast<size_t>(plan.publishers) * static_cast<size_t>(plan.per_publisher);
  ASSERT_EQ(out.published.size(), expected);
  const std::set<std::string> all(out.published.begin(), out.published.end());
  ASSERT_EQ(all.size(), expected) << "event ids repeat";
  for (size_t r = 0; r < out.acked.size(); ++r)
    EXPECT_TRUE(out.acked[r] == all)
        << "receiver " << r << " acknowledged " << out.acked[r].size() << " of " << all.size();

  // Nothing expired and nothing was replaced: the hub holds every event, each
  // acknowledged by every receiver.
  std::optional<json::Object> stats = get(port, "/v1/stats");
  ASSERT_TRUE(stats);
  const json::Value* channels = stats->find("channels");
  ASSERT_TRUE(channels && channels->is_object());
  EXPECT_EQ(whole_member(channels->object(), plan.channel), static_cast<int64_t>(expected));

  std::optional<json::Object> monitor = get(port, "/v1/monitor");
  ASSERT_TRUE(monitor);
  EXPECT_EQ(whole_member(*monitor, "pending_total"), static_cast<int64_t>(expected));
  const json::Array* entries = array_member(*monitor, "channels");
  ASSERT_TRUE(entries);
  size_t seen = 0;
  for (const json::Value& entry : *entries) {
    if (text_member(entry.object(), "channel") != plan.channel) continue;
    const json::Array* events = array_member(entry.object(), "events");
    ASSERT_TRUE(events);
    for (const json::Value& e : *events) {
      ++seen;
      EXPECT_EQ(whole_member(e.object(), "acked_n"), plan.receivers);
      EXPECT_TRUE(all.count(text_member(e.object(), "id")));
    }
  }
  EXPECT_EQ(seen, expected);

  // A pull without a client id skips nothing and counts everything.
  std::optional<json::Object> anyone = get(port, "/v1/pull?channel=" + plan.channel + "&limit=1");
  ASSERT_TRUE(anyone);
  EXPECT_EQ(whole_member(*anyone, "pending"), static_cast<int64_t>(expected));
  EXPECT_EQ(whole_member(*anyone, "pending_total"), static_cast<int64_t>(expected));
}

TEST(Load, ManyPublishersAndReceiversThenMemoryReturns) {
  Hub hub;
  ASSERT_TRUE(hub.start()) << hub.process.err();

  const long fresh_kib = rss_kib(hub.process.pid());
  LoadPlan plan;
  Faults faults;

  // A first round of the same size lets the allocator reach its working size;
  // its resident memory after removal is the starting figure.
  plan.channel = "warmup";
  LoadOutcome warm = run_load(hub.port, plan, faults);
  check_load(hub.port, plan, warm, faults);
  remove_all(hub.port, plan.channel, warm.published, faults);
  const long start_kib = rss_kib(hub.process.pid());

  const auto begin = Clock::now();
  plan.channel = "load";
  LoadOutcome load = run_load(hub.port, plan, faults);
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  check_load(hub.port, plan, load, faults);
  const long held_kib = rss_kib(hub.process.pid());

  remove_all(hub.port, plan.channel, load.published, faults);
  EXPECT_EQ(faults.count(), 0u) << faults.examples();
  std::optional<json::Object> stats = get(hub.port, "/v1/stats");
  ASSERT_TRUE(stats);
  EXPECT_TRUE(stats->find("channels") && stats->find("channels")->is_object() &&
              stats->find("channels")->object().empty());
  const long end_kib = rss_kib(hub.process.pid());

  std::cout << "[ load ] " << plan.publishers << " publishers, " << plan.receivers
            << " receivers: " << load.published.size() << " events, " << load.requests
            << " requests in " << seconds << " s\n"
            << "[ load ] hub VmRSS: fresh " << fresh_kib << " KiB, after a first round "
            << start_kib << " KiB, events held " << held_kib << " KiB, after removal " << end_kib
            << " KiB\n";
  RecordProperty("events", static_cast<int>(load.published.size()));
  RecordProperty("requests", static_cast<int>(load.requests));
  RecordProperty("rss_start_kib", static_cast<int>(start_kib));
  RecordProperty("rss_held_kib", static_cast<int>(held_kib));
  RecordProperty("rss_end_kib", static_cast<int>(end_kib));

  ASSERT_GT(start_kib, 0);
  ASSERT_GT(end_kib, 0);
  if (kSanitized) {
    std::cout << "[ load ] sanitizer build: resident memory is not compared\n";
  } else {
    // The events alone weigh more than this; allocator slack stays below it.
    const long event_kib = static_cast<long>(load.published.size() * plan.comment_bytes / 1024);
    EXPECT_LT(end_kib - start_kib, std::max<long>(event_kib / 2, 1024))
        << "memory held after the events were removed";
  }
  shut_down_cleanly(hub);
}

// ---- idle and unfinished connections ----

TEST(IdleConnections, AThousandUnfinishedRequestsDoNotStopANormalClient) {
  constexpr size_t kIdle = 1000;
  ASSERT_GE(raise_open_files(kIdle + 512), kIdle + 64) << "this test needs more open files";
  // Started with a low limit, as a desktop session often gives (1024 or
  // less), the hub raises its own: it needs one descriptor per connection.
  Hub hub;
  ASSERT_TRUE(hub.start(kLowOpenFiles)) << hub.process.err();
  EXPECT_GE(open_files_limit(hub.process.pid()), static_cast<long>(kIdle + 64));

  // Three kinds of unfinished request: nothing sent, half a request line, a
  // head whose body never arrives in full.
  std::vector<std::unique_ptr<OpenConnection>> idle;
  for (size_t i = 0; i < kIdle; ++i) {
    auto c = std::make_unique<OpenConnection>(hub.port);
    ASSERT_TRUE(c->connected()) << "connection " << i;
    const char* partial =
        i % 3 == 1   ? "GET /v1/health HT"
        : i % 3 == 2 ? "POST /v1/publish HTTP/1.0\r\nContent-Length: 100\r\n\r\n{\"channel\":"
                     : "";
    ASSERT_TRUE(c->send_all(partial));
    idle.push_back(std::move(c));
  }

  // A normal client is served at once, while all of those are still open
  // (their idle time-out is 10 seconds, longer than this request may take).
  RawReply health = raw_exchange(hub.port, "GET /v1/health HTTP/1.0\r\n\r\n", 5);
  EXPECT_EQ(health.status, 200) << health.bytes;
  std::optional<json::Object> stored =
      post(hub.port, "/v1/publish", R"({"channel":"idle","event":"open","ticket":"t1"})");
  ASSERT_TRUE(stored && is_true(*stored, "ok"));
  size_t open = 0;
  for (auto& c : idle) open += c->still_open() ? 1 : 0;
  EXPECT_EQ(open, kIdle) << "unfinished requests were closed before the normal one was answered";

  // The hub closes them itself after its idle time-out, without a reply.
  size_t closed_silently = 0;
  for (auto& c : idle) closed_silently += (c->wait_closed(30) && c->received().empty()) ? 1 : 0;
  EXPECT_EQ(closed_silently, kIdle);

  // And it goes on serving, with the store intact.
  std::optional<json::Object> pulled = get(hub.port, "/v1/pull?channel=idle");
  ASSERT_TRUE(pulled);
  EXPECT_EQ(whole_member(*pulled, "pending_total"), 1);
  shut_down_cleanly(hub);
}

TEST(IdleConnections, BeyondTheCapNewConnectionsAreClosedUntilSomeEnd) {
  constexpr size_t kCap = 4096;  // the hub's default
  if (raise_open_files(kCap + 512) < kCap + 128)
    GTEST_SKIP() << "the open-file limit is too low for this test";
  Hub hub;
  ASSERT_TRUE(hub.start(kLowOpenFiles)) << hub.process.err();
  ASSERT_GE(open_files_limit(hub.process.pid()), static_cast<long>(kCap + 64));
  // Let the start-up health checks' connections end first, so the cap counts
  // only the connections below.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::vector<std::unique_ptr<OpenConnection>> idle;
  for (size_t i = 0; i < kCap; ++i) {
    idle.push_back(std::make_unique<OpenConnection>(hub.port));
    ASSERT_TRUE(idle.back()->connected()) << "connection " << i;
  }
  // The hub takes connections in order, so by the time it takes this one it
  // holds the whole cap: closed at once, without a reply.
  RawReply refused = raw_exchange(hub.port, "GET /v1/health HTTP/1.0\r\n\r\n", 5);
  EXPECT_TRUE(refused.connected);
  EXPECT_FALSE(refused.timed_out);
  EXPECT_EQ(refused.bytes, "");

  // Once some end, new connections are served again while the rest stay open.
  idle.resize(kCap - 16);
  bool served = false;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!served && Clock::now() < deadline) {
    served = raw_exchange(hub.port, "GET /v1/health HTTP/1.0\r\n\r\n", 5).status == 200;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(served);
  size_t open = 0;
  for (auto& c : idle) open += c->still_open() ? 1 : 0;
  EXPECT_EQ(open, idle.size());
  idle.clear();
  shut_down_cleanly(hub);
}

// ---- limits of the HTTP layer in the built program ----

TEST(HttpLimits, RefusalsOfTheBuiltProgram) {
  Hub hub;
  ASSERT_TRUE(hub.start()) << hub.process.err();
  const std::string port = std::to_string(hub.port);
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      // Refused from the head alone: the announced body is never sent.
      {"body over 1 MiB", "POST /v1/publish HTTP/1.0\r\nContent-Length: 1048577\r\n\r\n", 413},
      {"request line too long", "GET /" + std::string(70000, 'a') + " HTTP/1.0\r\n\r\n", 414},
      {"header line too long", "GET / HTTP/1.0\r\nX-A: " + std::string(70000, 'a') + "\r\n\r\n",
       431},
      {"foreign host", "GET /health HTTP/1.0\r\nHost: evil.example:" + port + "\r\n\r\n", 403},
      {"foreign origin asks for the exit",
       "POST /v1/shutdown HTTP/1.0\r\nOrigin: http://evil.example\r\nContent-Length: 0\r\n\r\n",
       403},
      {"body of exactly 1 MiB is read",
       "POST /v1/nowhere HTTP/1.0\r\nContent-Length: 1048576\r\n\r\n" + std::string(1048576, ' '),
       400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawReply r = raw_exchange(hub.port, c.request, 10);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status) << r.head;
  }
  EXPECT_EQ(raw_exchange(hub.port, "GET /health HTTP/1.0\r\n\r\n").status, 200);
  shut_down_cleanly(hub);
}

}  // namespace
}  // namespace ostrel::test
