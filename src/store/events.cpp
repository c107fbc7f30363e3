// publish, pull and ack.

#include <algorithm>
#include <string>
#include <utility>

#include "store/coerce.h"
#include "store/event_id.h"
#include "store/relay.h"
#include "store/relay_state.h"

namespace ostrel::store {
namespace {

// Lower bound of every lifetime, applied after the runtime maximum, so a maximum set below 30
// still gives 30.
constexpr int64_t MIN_TTL_SEC = 30;
// pull clamps its limit to 1..MAX_PULL_LIMIT.
constexpr int64_t MAX_PULL_LIMIT = 100;

// The member converted with as_text, or `absent` when it is missing.
std::string text_of(const json::Object& payload, std::string_view name, std::string absent = {}) {
  const json::Value* v = payload.find(name);
  return v ? as_text(*v) : std::move(absent);
}

// Used for channel, ticket, id and client, which must match exactly once trimmed. Other text
// members are kept untrimmed.
std::string trimmed_text_of(const json::Object& payload, std::string_view name) {
  const json::Value* v = payload.find(name);
  return v ? trim(as_text(*v)) : std::string();
}

json::Array text_array(const std::vector<std::string>& texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(t);
  return out;
}

// Members are appended in a fixed order that clients receive verbatim. expires_at is truncated to
// whole seconds, and acked_by lists the acknowledging clients in the order they acknowledged.
json::Object pull_item(const EventRecord& e) {
  json::Object item;
  item.reserve(13);
  item.append("id", e.id);
  item.append("event", e.event);
  item.append("ticket", e.ticket);
  item.append("symbol", e.symbol);
  item.append("side", e.side);
  item.append("lots", e.lots);
  item.append("magic", e.magic);
  item.append("open_time", e.open_time);
  item.append("platform", e.platform);
  item.append("comment", e.comment);
  item.append("expires_at", whole_seconds(e.expires_at));
  item.append("ttl_sec", e.ttl_sec);
  item.append("acked_by", text_array(e.acked_by));
  return item;
}

// Reply for an acknowledgement that changes nothing: a failed one, or a named client's ack of an
// unknown or expired id.
json::Object kept_reply(std::string client) {
  return json::Object{{"ok", true}, {"removed", 0}, {"kept", true}, {"client", std::move(client)}};
}

}  // namespace

// Validates and converts the payload without the lock; any AbandonRequest thrown here leaves the
// store untouched. It then purges the channel and applies replacement by ticket and kind under the
// lock before storing.
json::Object Relay::publish(const json::Object& payload) {
  EventRecord rec;
  rec.channel = trimmed_text_of(payload, "channel");
  const json::Value* kind = payload.find("event");
  // event_kind yields an empty text for anything other than open or close, which the check below
  // refuses.
  rec.event = kind ? event_kind(as_text(*kind)) : std::string();
  rec.ticket = trimmed_text_of(payload, "ticket");
  if (rec.channel.empty() || rec.event.empty() || rec.ticket.empty())
    return json::Object{{"ok", false}, {"error", "channel, event(open|close), ticket required"}};

  // Lifetime falls back to the runtime default when ttl_sec is absent or of a kind as_int rejects.
  // Only an out-of-range number abandons the request.
  int64_t ttl = runtime_.default_ttl_sec.load();
  if (const json::Value* v = payload.find("ttl_sec")) {
    const Coerced<int64_t> asked = as_int(*v);
    if (asked.ok())
      ttl = asked.value;
    else if (asked.error == CoerceError::out_of_range)
      throw AbandonRequest("ttl_sec out of range");
  }
  // Example: 99999 becomes min(99999, 3600) = 3600, and 5 becomes max(5, 30) = 30. The default
  // goes through the same clamp.
  ttl = std::max(std::min(ttl, runtime_.max_ttl_sec.load()), MIN_TTL_SEC);

  // created_at orders events within the channel. expires_at is created_at plus the clamped
  // lifetime, in seconds.
  rec.created_at = clock_.now();
  rec.expires_at = rec.created_at + static_cast<double>(ttl);
  rec.ttl_sec = ttl;
  rec.id = new_event_id();

  // Malformed numeric details throw here, still before the lock. Absent ones keep EventRecord's
  // defaults.
  rec.symbol = text_of(payload, "symbol");
  if (const json::Value* v = payload.find("side")) rec.side = int_or_abandon(*v, "side");
  if (const json::Value* v = payload.find("lots")) rec.lots = float_or_abandon(*v, "lots");
  if (const json::Value* v = payload.find("magic")) rec.magic = int_or_abandon(*v, "magic");
  if (const json::Value* v = payload.find("open_time"))
    rec.open_time = int_or_abandon(*v, "open_time");
  rec.platform = text_of(payload, "platform");
  // comment defaults to the trimmed ticket, but an explicitly given empty comment is kept.
  rec.comment = text_of(payload, "comment", rec.ticket);

  // Copied before rec is moved into the store, so the reply can still report it.
  const double expires_at = rec.expires_at;
  std::string id;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Only this channel is purged. Other channels keep their expired events until something purges
    // them.
    state_->purge_expired_locked(rec.channel);
    // Yields the channel entry, creating it if absent; only publish creates channels.
    Channel& ch = state_->open_channel_locked(rec.channel)->second;
    // A new event replaces the pending one of its ticket and kind; an "open"
    // also withdraws a pending "close" (a "close" leaves the "open" in place).
    if (auto old = ch.find_ticket(rec.ticket, rec.event); old != ch.end())
      state_->remove_locked(ch, old);
    if (rec.event == "open")
      if (auto old = ch.find_ticket(rec.ticket, "close"); old != ch.end())
        state_->remove_locked(ch, old);
    // Ids are 122 random bits; a repeat within one channel would corrupt its
    // index, so it is redrawn rather than assumed away.
    while (ch.has_id(rec.id)) rec.id = new_event_id();
    // Copied out under the lock because rec is moved away on the next line.
    id = rec.id;
    state_->store_locked(ch, std::move(rec));
  }
  return json::Object{
      {"ok", true}, {"id", std::move(id)}, {"expires_at", whole_seconds(expires_at)}};
}

// Purges the channel, then lists up to limit pending events in the channel's order. With a client
// id, events that client acknowledged are skipped.
json::Object Relay::pull(std::string_view channel_name, int64_t limit, std::string_view client_id) {
  const std::string channel = trim(channel_name);
  std::string client = trim(client_id);
  if (channel.empty())
    return json::Object{{"ok", false}, {"error", "channel required"}, {"events", json::Array{}}};
  // Example: 0, negative values and INT64_MIN become 1, and 500 becomes 100.
  limit = std::max<int64_t>(std::min(limit, MAX_PULL_LIMIT), 1);

  json::Array items;
  size_t total = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    state_->purge_expired_locked(channel);
    // A missing channel is only looked up, never created, and yields an empty list with
    // pending_total 0.
    if (auto ch = state_->channels.find(channel); ch != state_->channels.end()) {
      total = ch->second.size();
      items.reserve(std::min(total, static_cast<size_t>(limit)));
      ch->second.for_each_pending(
          client, static_cast<size_t>(limit),
          [&items](const EventRecord& e) { items.emplace_back(pull_item(e)); });
    }
  }
  // Without a client, pending is the channel's full size even when limit cut the list short. With
  // a client, it is just the number of items listed.
  const size_t pending = client.empty() ? total : items.size();
  json::Object reply;
  reply.reserve(5);
  reply.append("ok", true);
  reply.append("events", std::move(items));
  reply.append("pending", pending);
  reply.append("pending_total", total);
  reply.append("client", std::move(client));
  return reply;
}

// success decides whether anything changes. A named client's ack marks the event for that client
// only, while a client-less ack removes the event for everyone.
json::Object Relay::ack(const json::Object& payload) {
  const std::string channel = trimmed_text_of(payload, "channel");
  const std::string id = trimmed_text_of(payload, "id");
  std::string client = trimmed_text_of(payload, "client");
  const json::Value* success = payload.find("success");
  // A missing success flag counts as success; otherwise as_bool decides.
  const bool succeeded = success ? as_bool(*success) : true;
  // local_ticket is echoed back untrimmed and converted to text.
  std::string local_ticket = text_of(payload, "local_ticket");
  if (channel.empty() || id.empty())
    return json::Object{{"ok", false}, {"error", "channel and id required"}};

  json::Array acked_by;
  size_t removed = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    state_->purge_expired_locked(channel);
    // A failed ack still purges the channel but returns before the id is even looked up.
    if (!succeeded) return kept_reply(std::move(client));
    auto ch = state_->channels.find(channel);
    Channel::Iter event;
    // event stays default-constructed when the channel is absent; found guards every use of it
    // below.
    if (ch != state_->channels.end()) event = ch->second.find_id(id);
    const bool found = ch != state_->channels.end() && event != ch->second.end();
    // A named client gets kept_reply for an unknown id. A client-less ack of an unknown id still
    // answers ok with removed 0.
    if (!client.empty()) {
      if (!found) return kept_reply(std::move(client));
      state_->ack_locked(ch->second, event, client);
      // Repeating an ack adds nothing, so the reply lists the same clients again.
      acked_by = text_array(event->second.record.acked_by);
    } else if (found) {
      state_->remove_locked(ch->second, event);
      // Removing the channel's last event drops the channel itself from the store.
      state_->close_if_empty_locked(ch);
      removed = 1;
    }
  }
  // Built after the lock is released; only moved-out copies are used.
  if (!client.empty())
    return json::Object{{"ok", true},
                        {"removed", 0},
                        {"acked_by", std::move(acked_by)},
                        {"local_ticket", std::move(local_ticket)},
                        {"client", std::move(client)}};
  return json::Object{
      {"ok", true}, {"removed", removed}, {"local_ticket", std::move(local_ticket)}};
}

}  // namespace ostrel::store
