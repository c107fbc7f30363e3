// HTTP/1.0 load client for the benchmark: one request per connection, like the
// hub's real clients, with a fixed number of requests in flight.
//
//   ostrel_load cycle --port P [--concurrency 50] [--cycles N] [--blind]
//       Each worker owns one channel and one ticket and repeats: publish
//       "open" (replacing its previous event), pull as client "bench" and
//       check that the new id is listed, acknowledge it as "bench" and check
//       the recorded reply.  Prints cycles per second.  --blind sends the same
//       three requests without reading their replies' content (a reference
//       server that answers everything alike).
//
//   ostrel_load fill --port P --channel C --count N [--concurrency 50]
//                    [--ttl 3600] [--prefix T]
//       Publishes N events with distinct tickets into one channel.
//
// Output: one line of key=value pairs; exit code 1 if any request failed.

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/this_coro.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

namespace {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

struct Options {
  std::string mode;
  uint16_t port = 0;
  int concurrency = 50;
  int64_t cycles = 10'000;
  bool blind = false;
  std::string channel = "fill";
  int64_t count = 0;
  int64_t ttl = 3600;
  std::string prefix = "T";
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: ostrel_load cycle --port P [--concurrency C] [--cycles N] [--blind]\n"
               "       ostrel_load fill --port P --channel C --count N [--concurrency C] [--ttl S] [--prefix T]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  if (argc < 2) usage();
  Options o;
  o.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--port") o.port = static_cast<uint16_t>(std::stoi(value()));
    else if (a == "--concurrency") o.concurrency = std::stoi(value());
    else if (a == "--cycles") o.cycles = std::stoll(value());
    else if (a == "--blind") o.blind = true;
    else if (a == "--channel") o.channel = value();
    else if (a == "--count") o.count = std::stoll(value());
    else if (a == "--ttl") o.ttl = std::stoll(value());
    else if (a == "--prefix") o.prefix = value();
    else usage();
  }
  if (o.port == 0 || o.concurrency < 1 || (o.mode != "cycle" && o.mode != "fill")) usage();
  return o;
}

struct Response {
  int status = 0;
  std::string body;
};

std::string post(std::string_view path, std::string_view body) {
  std::string r;
  r.reserve(160 + body.size());
  r.append("POST ").append(path).append(" HTTP/1.0\r\nHost: 127.0.0.1\r\n");
  r.append("Content-Type: application/json\r\nContent-Length: ").append(std::to_string(body.size()));
  r.append("\r\n\r\n").append(body);
  return r;
}

std::string get(std::string_view target) {
  return std::string("GET ").append(target).append(" HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

// One connection: send the request, read until the server closes.
awaitable<Response> round_trip(const tcp::endpoint& to, const std::string& request) {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  co_await socket.async_connect(to, use_awaitable);
  co_await asio::async_write(socket, asio::buffer(request), use_awaitable);
  std::string raw;
  char chunk[4096];
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), asio::experimental::as_tuple(use_awaitable));
    raw.append(chunk, n);
    if (ec == asio::error::eof) break;
    if (ec) throw std::system_error(ec);
  }
  Response response;
  // "HTTP/1.0 200 OK"
  if (raw.size() > 12 && raw.compare(0, 5, "HTTP/") == 0) response.status = std::atoi(raw.c_str() + 9);
  if (size_t head_end = raw.find("\r\n\r\n"); head_end != std::string::npos) response.body = raw.substr(head_end + 4);
  co_return response;
}

// The text of a member "name":"value" in a compact JSON body, or "".
std::string text_member(const std::string& body, std::string_view name) {
  std::string key = std::string("\"").append(name).append("\":\"");
  size_t at = body.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  size_t end = body.find('"', at);
  return end == std::string::npos ? std::string() : body.substr(at, end - at);
}

struct Totals {
  int64_t next = 0;  // work items handed out (single-threaded: plain counter)
  int64_t done = 0;
  int64_t errors = 0;
  std::string first_error;
  void fail(std::string what) {
    if (errors++ == 0) first_error = std::move(what);
  }
};

awaitable<void> cycle_worker(tcp::endpoint to, const Options& o, Totals& t, int w) {
  const std::string channel = "cycle-" + std::to_string(w);
  const std::string publish = post("/v1/publish", "{\"channel\":\"" + channel + "\",\"event\":\"open\",\"ticket\":\"" +
                                                      std::to_string(100000 + w) +
                                                      "\",\"symbol\":\"EURUSD\",\"side\":0,\"lots\":0.1,"
                                                      "\"magic\":20240,\"ttl_sec\":600}");
  const std::string pull = get("/v1/pull?channel=" + channel + "&client=bench&limit=20");
  while (t.next < o.cycles) {
    ++t.next;
    try {
      Response r = co_await round_trip(to, publish);
      std::string id = o.blind ? "00000000-0000-4000-8000-000000000000" : text_member(r.body, "id");
      if (r.status != 200 || id.empty()) {
        t.fail("publish: " + std::to_string(r.status) + " " + r.body);
        continue;
      }
      r = co_await round_trip(to, pull);
      if (r.status != 200 || (!o.blind && r.body.find(id) == std::string::npos)) {
        t.fail("pull: " + std::to_string(r.status) + " " + r.body);
        continue;
      }
      r = co_await round_trip(
          to, post("/v1/ack", "{\"channel\":\"" + channel + "\",\"id\":\"" + id + "\",\"client\":\"bench\"}"));
      if (r.status != 200 || (!o.blind && r.body.find("\"acked_by\":[\"bench\"]") == std::string::npos)) {
        t.fail("ack: " + std::to_string(r.status) + " " + r.body);
        continue;
      }
      ++t.done;
    } catch (const std::exception& e) {
      t.fail(e.what());
    }
  }
}

awaitable<void> fill_worker(tcp::endpoint to, const Options& o, Totals& t) {
  while (t.next < o.count) {
    const int64_t i = t.next++;
    const std::string body = "{\"channel\":\"" + o.channel + "\",\"event\":\"open\",\"ticket\":\"" + o.prefix +
                             std::to_string(i) +
                             "\",\"symbol\":\"EURUSD\",\"side\":1,\"lots\":0.25,\"magic\":7,"
                             "\"open_time\":1700000000,\"platform\":\"MT5\",\"ttl_sec\":" +
                             std::to_string(o.ttl) + "}";
    try {
      Response r = co_await round_trip(to, post("/v1/publish", body));
      if (r.status != 200 || r.body.find("\"ok\":true") == std::string::npos)
        t.fail("publish: " + std::to_string(r.status) + " " + r.body);
      else
        ++t.done;
    } catch (const std::exception& e) {
      t.fail(e.what());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  asio::io_context io(1);
  const tcp::endpoint to(asio::ip::make_address_v4("127.0.0.1"), o.port);
  Totals t;
  for (int w = 0; w < o.concurrency; ++w) {
    if (o.mode == "cycle")
      asio::co_spawn(io, cycle_worker(to, o, t, w), asio::detached);
    else
      asio::co_spawn(io, fill_worker(to, o, t), asio::detached);
  }
  const auto start = std::chrono::steady_clock::now();
  io.run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const char* unit = o.mode == "cycle" ? "cycles" : "published";
  std::printf("%s=%lld errors=%lld seconds=%.3f per_second=%.1f\n", unit, static_cast<long long>(t.done),
              static_cast<long long>(t.errors), seconds, static_cast<double>(t.done) / seconds);
  if (t.errors) std::fprintf(stderr, "first error: %s\n", t.first_error.c_str());
  return t.errors ? 1 : 0;
}
