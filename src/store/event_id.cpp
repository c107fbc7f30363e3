/*
 * Makes event ids: a per-thread xoshiro256** generator, seeded from std::random_device, supplies
 * 128 random bits, and format_uuid_v4 turns them into the lower-case 8-4-4-4-12 hex text with the
 * version and variant bits forced. parse_event_id reads that text back into the two 64-bit words.
 * The id text and the bits can be converted both ways without loss.
 */
#include "store/event_id.h"

#include <array>
#include <random>

namespace ostrel::store {
namespace {

// xoshiro256**: fast, 256 bits of state, ample for ids that only need to be
// unguessable in practice and unique with overwhelming probability.
class Xoshiro256 {
 public:
  Xoshiro256() {
    std::random_device os;
    bool all_zero = true;
    for (uint64_t& word : s_) {
      // Each word takes two random_device draws, the first shifted up by 32 and XORed with the
      // second.
      word = (static_cast<uint64_t>(os()) << 32) ^ os();
      all_zero = all_zero && word == 0;
    }
    if (all_zero) s_[0] = 0x9e3779b97f4a7c15ULL;  // the one state that never leaves zero
  }

  uint64_t next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<uint64_t, 4> s_{};
};

// Writes the low `digits` nibbles of bits, most significant first, and pads with leading zeros:
// bits 0xabc with digits 4 gives "0abc".
void append_hex(std::string& out, uint64_t bits, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(bits >> shift) & 0xf]);
}

}  // namespace

std::string format_uuid_v4(uint64_t high, uint64_t low) {
  high = (high & ~0xf000ULL) | 0x4000ULL;          // version 4
  low = (low & ~(0xcULL << 60)) | (0x8ULL << 60);  // variant 10xx
  std::string out;
  out.reserve(36);
  // The 128 bits are split 32/16/16 from high and 16/48 from low. Each append_hex masks by its
  // digit count, so high >> 16 with 4 digits yields bits 16..31 only.
  append_hex(out, high >> 32, 8);
  out.push_back('-');
  append_hex(out, high >> 16, 4);
  out.push_back('-');
  append_hex(out, high, 4);
  out.push_back('-');
  append_hex(out, low >> 48, 4);
  out.push_back('-');
  append_hex(out, low, 12);
  return out;
}

bool parse_event_id(std::string_view text, EventIdBits& out) {
  // Only the length, the four hyphen positions and lower-case hex digits are checked. The version
  // and variant nibbles are taken as written.
  if (text.size() != 36) return false;
  uint64_t words[2] = {0, 0};
  int digits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      continue;
    }
    int value;
    if (c >= '0' && c <= '9')
      value = c - '0';
    else if (c >= 'a' && c <= 'f')
      value = c - 'a' + 10;
    else
      return false;
    // The 32 digits are shifted in one nibble at a time: digits 0..15 build words[0] and digits
    // 16..31 build words[1].
    uint64_t& word = words[digits / 16];
    word = (word << 4) | static_cast<uint64_t>(value);
    ++digits;
  }
  out = EventIdBits{words[0], words[1]};
  return true;
}

std::string new_event_id() {
  // Each thread builds its own generator on its first call, so no lock is needed.
  thread_local Xoshiro256 generator;
  // high is drawn in its own statement because the evaluation order of function arguments is
  // unspecified. This way the first draw is always the high word.
  const uint64_t high = generator.next();
  return format_uuid_v4(high, generator.next());
}

}  // namespace ostrel::store
