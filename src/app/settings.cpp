/*
 * Loads, saves and reads the settings record, and derives runtime parameters from it.
 * load_settings_from starts from default_settings and overlays each member of a usable JSON-object
 * file, so the known keys keep their fixed places and other keys follow in file order. Saving
 * formats the record with settings_file_text and hands it to replace_file. The cfg_* readers
 * convert one value on demand through the store coercions and fall back to the key's default.
 * saturating_int and negative_if_number turn out-of-range numbers into the type's limits.
 * apply_runtime_from_cfg combines the readers with lower bounds to fill Runtime.
 */
#include "app/settings.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>

#include "app/constants.h"
#include "app/platform.h"
#include "json/reader.h"
#include "json/utf8.h"
#include "json/writer.h"
#include "store/coerce.h"

namespace ostrel::app {

namespace {

// Lower bounds used by apply_runtime_from_cfg: a default lifetime below 30 s becomes 30 s, and an
// enabled idle exit below 10 s becomes 10 s.
constexpr int64_t kMinDefaultTtlSec = 30;
constexpr int64_t kMinIdleSec = 10;

// The sign of a number too large to convert; nullopt when it is no number.
std::optional<bool> negative_if_number(const json::Value& v) {
  // Called only after a conversion reported out_of_range. A BigInt takes its sign from a leading
  // '-', and a Real or a Text read as a float takes its sign from signbit. NaN and every other
  // kind give nullopt, so the caller uses the default.
  switch (v.kind()) {
    case json::Kind::BigInt:
      return !v.big().digits.empty() && v.big().digits.front() == '-';
    case json::Kind::Real:
      if (std::isnan(v.real())) return std::nullopt;
      return std::signbit(v.real());
    case json::Kind::Text: {
      store::Coerced<double> f = store::as_float(std::string_view(v.text()));
      if (!f.ok() || std::isnan(f.value)) return std::nullopt;
      return std::signbit(f.value);
    }
    default:
      return std::nullopt;
  }
}

// as_int, with numbers beyond int64_t held at its limits.
std::optional<int64_t> saturating_int(const json::Value& v) {
  // For example, 1e300 fails with out_of_range and is a positive Real, so the result is INT64_MAX.
  // Text "abc" fails with another error and gives nullopt.
  store::Coerced<int64_t> r = store::as_int(v);
  if (r.ok()) return r.value;
  if (r.error != store::CoerceError::out_of_range) return std::nullopt;
  std::optional<bool> negative = negative_if_number(v);
  if (!negative) return std::nullopt;
  return *negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  // Only badbit discards what was read. An empty file comes back as an empty string, which
  // json::read then rejects.
  if (in.bad()) return std::nullopt;
  return std::move(buf).str();
}

}  // namespace

std::filesystem::path settings_path() { return executable_dir() / SETTINGS_FILE_NAME; }

HubSettings default_settings() {
  HubSettings cfg;
  cfg.append("host", DEFAULT_HOST);
  cfg.append("port", DEFAULT_PORT);
  cfg.append("buffer_minutes", DEFAULT_BUFFER_MINUTES);
  cfg.append("idle_enabled", false);
  cfg.append("idle_seconds", DEFAULT_IDLE_SEC);
  return cfg;
}

HubSettings load_settings() { return load_settings_from(settings_path()); }

// The checks run in order: a path that is not a regular file (missing, or a directory) gives the
// defaults, as do bytes that sanitize_utf8 would change, unparsable JSON, and a document that is
// not an object.
HubSettings load_settings_from(const std::filesystem::path& path) {
  HubSettings cfg = default_settings();
  try {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return cfg;
    std::optional<std::string> bytes = read_whole_file(path);
    // Comparing the bytes with their sanitized copy rejects any invalid UTF-8 without a separate
    // validator.
    if (!bytes || json::sanitize_utf8(*bytes) != *bytes) return cfg;
    std::optional<json::Value> doc = json::read(*bytes);
    if (!doc || !doc->is_object()) return cfg;
    // set() keeps a default key in its place and appends a new one. Values are stored unconverted,
    // so text "7" stays text.
    for (const json::Member& m : doc->object()) cfg.set(m.name, m.value);
    return cfg;
  } catch (...) {
    // A file that cannot be used counts as absent, whatever went wrong.
    return default_settings();
  }
}

std::string settings_file_text(const HubSettings& cfg) {
  return json::write_indented(json::Value(cfg), text_file_newline());
}

void save_settings(const HubSettings& cfg) { (void)save_settings_to(settings_path(), cfg); }

// The catch turns any exception from formatting or writing into false, which lets save_settings
// drop the result.
bool save_settings_to(const std::filesystem::path& path, const HubSettings& cfg) {
  try {
    return replace_file(path, settings_file_text(cfg));
  } catch (...) {
    return false;
  }
}

std::string cfg_host(const HubSettings& cfg) {
  const json::Value* v = cfg.find("host");
  // as_text accepts any kind, so a host of 7 reads as "7".
  return v ? store::as_text(*v) : std::string(DEFAULT_HOST);
}

int64_t cfg_port(const HubSettings& cfg) {
  const json::Value* v = cfg.find("port");
  if (!v) return DEFAULT_PORT;
  return saturating_int(*v).value_or(DEFAULT_PORT);
}

double cfg_buffer_minutes(const HubSettings& cfg) {
  const json::Value* v = cfg.find("buffer_minutes");
  if (!v) return DEFAULT_BUFFER_MINUTES;
  store::Coerced<double> f = store::as_float(*v);
  // NaN falls back to the default. A value out of double range becomes an infinity of its sign:
  // for example, 1e400 gives +inf and -1e400 gives -inf.
  if (f.ok()) return std::isnan(f.value) ? DEFAULT_BUFFER_MINUTES : f.value;
  if (f.error == store::CoerceError::out_of_range) {
    if (std::optional<bool> negative = negative_if_number(*v))
      return *negative ? -std::numeric_limits<double>::infinity()
                       : std::numeric_limits<double>::infinity();
  }
  return DEFAULT_BUFFER_MINUTES;
}

bool cfg_idle_enabled(const HubSettings& cfg) {
  const json::Value* v = cfg.find("idle_enabled");
  return v ? store::as_bool(*v) : false;
}

int64_t cfg_idle_seconds(const HubSettings& cfg) {
  const json::Value* v = cfg.find("idle_seconds");
  if (!v) return DEFAULT_IDLE_SEC;
  return saturating_int(*v).value_or(DEFAULT_IDLE_SEC);
}

bool port_in_range(int64_t port) { return port >= MIN_PORT && port <= MAX_PORT; }

int64_t whole_seconds(double minutes) {
  // For example, 1.999 minutes gives 119.94, cut to 119. Both limits are tested before the cast
  // because converting a double outside int64_t is undefined. At -2^63 the bound equals INT64_MIN
  // itself.
  double s = std::trunc(minutes * 60.0);
  // 2^63 is the first double above INT64_MAX.
  if (s >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (s <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(s);
}

void apply_runtime_from_cfg(const HubSettings& cfg, Runtime& runtime) {
  // The copy is made into a new shared record, so readers holding the previous pointer keep an
  // unchanged record.
  runtime.cfg.store(std::make_shared<const HubSettings>(cfg));
  // For example, 0.25 minutes gives 15 s, raised to 30. Infinity gives INT64_MAX. A NaN value
  // never reaches whole_seconds, because cfg_buffer_minutes maps it to the default.
  runtime.default_ttl_sec.store(
      std::max(kMinDefaultTtlSec, whole_seconds(cfg_buffer_minutes(cfg))));
  // 0 turns the idle exit off. When enabled, 3 s is raised to 10 s, while a huge value saturates
  // to INT64_MAX and is kept.
  runtime.idle_sec.store(cfg_idle_enabled(cfg) ? std::max(kMinIdleSec, cfg_idle_seconds(cfg)) : 0);
}

}  // namespace ostrel::app
