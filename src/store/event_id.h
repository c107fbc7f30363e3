#pragma once
// Event ids: random version-4 UUIDs in their 36-character lower-case form.
//
// Thread safety: safe from any thread; each thread draws from its own
// generator, seeded once from the operating system's random source.

#include <cstdint>
#include <string>

namespace ostrel::store {

std::string new_event_id();

// The UUID text of 128 random bits, with the version (4) and variant (10xx)
// bits set.  "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx".
std::string format_uuid_v4(uint64_t high, uint64_t low);

}  // namespace ostrel::store
