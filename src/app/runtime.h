#pragma once
// Runtime parameters: single values that the main thread replaces whole and
// that request threads, the headless wait and the idle watcher read without a
// lock.  The settings record last applied is immutable and swapped whole.

#include <atomic>
#include <cstdint>
#include <memory>

#include "json/value.h"

namespace ostrel::app {

// The settings record: text keys to JSON values, five known keys first, any
// further keys from the file carried along.
using HubSettings = json::Object;

struct Runtime {
  std::atomic<int64_t> default_ttl_sec{300};  // lifetime of an event naming none
  std::atomic<int64_t> max_ttl_sec{3600};     // longest lifetime allowed
  std::atomic<int64_t> idle_sec{0};           // idle auto-exit; 0 = off
  std::atomic<std::shared_ptr<const HubSettings>> cfg{std::make_shared<const HubSettings>()};

  std::shared_ptr<const HubSettings> settings() const { return cfg.load(); }
};

}  // namespace ostrel::app
