#pragma once
// Event ids: random version-4 UUIDs in their 36-character lower-case form.
//
// Thread safety: safe from any thread; each thread draws from its own
// generator, seeded once from the operating system's random source.

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::store {

std::string new_event_id();

// The 128 bits of an id, for indexing without the text.
struct EventIdBits {
  uint64_t high = 0;
  uint64_t low = 0;
  bool operator==(const EventIdBits&) const = default;
};

// Reads the 36-character lower-case form that new_event_id writes.  Returns
// false for any other text: such a text equals no id the store holds, and two
// texts of that form are equal iff their bits are.
bool parse_event_id(std::string_view text, EventIdBits& out);

// The UUID text of 128 random bits, with the version (4) and variant (10xx)
// bits set.  "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx".
std::string format_uuid_v4(uint64_t high, uint64_t low);

}  // namespace ostrel::store
