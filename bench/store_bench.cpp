// In-process cost of the three event operations against the size of one
// channel.  The clock stands still, so nothing expires and every iteration
// meets exactly the prepared number of pending events.
//
//   publish  a sender replaces one pending ticket (remove + insert); the
//            channel keeps its size
//   pull     a receiver that has acknowledged nothing asks for 10 events
//   ack      a receiver acknowledges, under its client id, events that were
//            just published (the usual order: publish, pull, ack)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/runtime.h"
#include "http/activity_clock.h"
#include "json/value.h"
#include "store/clock.h"
#include "store/relay.h"

namespace {

using ostrel::json::Object;

constexpr const char* kChannel = "bench";

struct Hub {
  ostrel::store::FakeClock clock;
  ostrel::app::Runtime runtime;
  ostrel::http::ActivityClock activity{clock};
  ostrel::store::Relay relay{clock, runtime, activity};
};

std::string ticket_name(int64_t i) { return "T" + std::to_string(i); }

Object open_event(const std::string& ticket) {
  return Object{{"channel", kChannel}, {"event", "open"},   {"ticket", ticket}, {"symbol", "EURUSD"},
                {"side", 0},           {"lots", 0.1},       {"magic", 20240},   {"open_time", 1700000000},
                {"platform", "MT5"},   {"ttl_sec", 3600}};
}

// Publishes `n` events with distinct tickets T0..T(n-1); returns their ids.
std::vector<std::string> fill(Hub& hub, int64_t n) {
  std::vector<std::string> ids;
  ids.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    Object reply = hub.relay.publish(open_event(ticket_name(i)));
    ids.push_back(reply.find("id")->text());
  }
  return ids;
}

void check_size(benchmark::State& state, Hub& hub, int64_t n) {
  if (hub.relay.event_count() != static_cast<size_t>(n)) state.SkipWithError("channel size drifted");
}

void BM_publish(benchmark::State& state) {
  const int64_t n = state.range(0);
  Hub hub;
  fill(hub, n);
  // Payloads built beforehand: the benchmark measures the store, not their
  // construction.  Replacing rotates over the first few tickets.
  std::vector<Object> payloads;
  for (int64_t i = 0; i < std::min<int64_t>(n, 10); ++i) payloads.push_back(open_event(ticket_name(i)));
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hub.relay.publish(payloads[k]));
    if (++k == payloads.size()) k = 0;
  }
  check_size(state, hub, n);
  state.SetItemsProcessed(state.iterations());
}

void BM_pull(benchmark::State& state) {
  const int64_t n = state.range(0);
  Hub hub;
  fill(hub, n);
  for (auto _ : state) {
    Object reply = hub.relay.pull(kChannel, 10, "reader");
    benchmark::DoNotOptimize(reply);
  }
  Object reply = hub.relay.pull(kChannel, 10, "reader");
  if (reply.find("events")->array().size() != 10) state.SkipWithError("pull listed fewer than 10 events");
  state.SetItemsProcessed(state.iterations());
}

void BM_ack(benchmark::State& state) {
  const int64_t n = state.range(0);
  Hub hub;
  fill(hub, n);
  // Batches: untimed, republish the first `batch` tickets (fresh ids, nobody
  // has acknowledged them); timed, acknowledge each of them as "reader".
  const int64_t batch = std::min<int64_t>(n, 64);
  std::vector<Object> publishes;
  for (int64_t i = 0; i < batch; ++i) publishes.push_back(open_event(ticket_name(i)));
  std::vector<Object> acks(static_cast<size_t>(batch));
  int64_t next = batch;  // position in the current batch; starts exhausted
  bool recorded = true;
  for (auto _ : state) {
    if (next == batch) {
      state.PauseTiming();
      for (int64_t i = 0; i < batch; ++i) {
        Object reply = hub.relay.publish(publishes[static_cast<size_t>(i)]);
        acks[static_cast<size_t>(i)] =
            Object{{"channel", kChannel}, {"id", reply.find("id")->text()}, {"client", "reader"}, {"local_ticket", "9"}};
      }
      next = 0;
      state.ResumeTiming();
    }
    Object reply = hub.relay.ack(acks[static_cast<size_t>(next++)]);
    // The recorded reply carries acked_by; the kept reply (event not found)
    // does not.
    recorded = recorded && reply.contains("acked_by");
    benchmark::DoNotOptimize(reply);
  }
  if (!recorded) state.SkipWithError("an acknowledgement missed its event");
  check_size(state, hub, n);
  state.SetItemsProcessed(state.iterations());
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(10)->Arg(1'000)->Arg(100'000); }

BENCHMARK(BM_publish)->Apply(sizes);
BENCHMARK(BM_pull)->Apply(sizes);
BENCHMARK(BM_ack)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
