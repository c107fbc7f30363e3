// set_watch and get_watch.

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "json/utf8.h"
#include "store/coerce.h"
#include "store/relay.h"
#include "store/relay_state.h"

namespace ostrel::store {
namespace {

constexpr size_t MAX_WATCH_ITEMS = 500;  // items looked at; the rest are ignored
// Measured in code points, not bytes, so a name of 32 three-byte characters is still kept.
constexpr size_t MAX_SYMBOL_CODE_POINTS = 32;

// A null record renders as an empty list with updated_at and count 0, which is how get_watch
// answers for an unknown channel.
json::Object watch_reply(std::string channel, const WatchRecord* rec) {
  json::Array symbols;
  if (rec) {
    symbols.reserve(rec->symbols.size());
    for (const std::string& s : rec->symbols) symbols.emplace_back(s);
  }
  json::Object reply;
  reply.reserve(5);
  reply.append("ok", true);
  reply.append("channel", std::move(channel));
  reply.append("symbols", std::move(symbols));
  reply.append("updated_at", rec ? rec->updated_at : 0);
  reply.append("count", rec ? rec->count : 0);
  return reply;
}

}  // namespace

json::Object Relay::set_watch(const json::Object& payload) {
  const json::Value* channel_value = payload.find("channel");
  // Any value kind is turned into text and trimmed, so the number 7 names channel "7".
  std::string channel = channel_value ? trim(as_text(*channel_value)) : std::string();
  const json::Value* items = payload.find("symbols");  // absent: an empty list
  // The channel is checked first, so a payload that fails both checks reports the missing channel.
  if (channel.empty()) return json::Object{{"ok", false}, {"error", "channel required"}};
  if (items && !items->is_array())
    return json::Object{{"ok", false}, {"error", "symbols must be list"}};

  auto rec = std::make_shared<WatchRecord>();
  if (items) {
    const json::Array& list = items->array();
    const size_t looked_at = std::min(list.size(), MAX_WATCH_ITEMS);
    std::unordered_set<std::string> taken;
    for (size_t i = 0; i < looked_at; ++i) {
      std::string name = trim(as_text(list[i]));
      // Only the first of equal trimmed names is kept, in list order; the comparison is
      // case-sensitive.
      if (name.empty() || taken.contains(name) ||
          json::code_point_count(name) > MAX_SYMBOL_CODE_POINTS)
        continue;
      taken.insert(name);
      rec->symbols.push_back(std::move(name));
    }
  }
  rec->count = static_cast<int64_t>(rec->symbols.size());
  rec->updated_at = whole_seconds(clock_.now());

  // The record is filled in before lock_ and never changed once stored, so readers may keep it
  // past the lock. The insert replaces any earlier list whole.
  std::shared_ptr<const WatchRecord> stored = rec;
  {
    std::lock_guard<std::mutex> hold(lock_);
    state_->watch.insert_or_assign(channel, stored);
  }
  return watch_reply(std::move(channel), stored.get());
}

json::Object Relay::get_watch(std::string_view channel_name) {
  std::string channel = trim(channel_name);
  std::shared_ptr<const WatchRecord> rec;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (auto found = state_->watch.find(channel); found != state_->watch.end()) rec = found->second;
  }
  // The record is immutable, so it is read after the lock is released.
  return watch_reply(std::move(channel), rec.get());
}

}  // namespace ostrel::store
