#pragma once
// The settings file beside the executable, and the runtime parameters derived
// from a settings record.
//
// A record from load_settings holds the five known keys first, in a fixed
// order, then any further keys from the file.  Values are kept as the file
// gave them; each reader below converts the one value it needs when it needs
// it, and a value that cannot be converted counts as that key's default.
//
// Thread safety: load, save and apply run on the main thread; apply replaces
// each runtime parameter whole, so other threads may read them at any time.

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/runtime.h"

namespace ostrel::app {

inline constexpr const char* SETTINGS_FILE_NAME = "hub_settings.json";

// Full path of the settings file, worked out afresh at each call.
std::filesystem::path settings_path();

// The five keys at their defaults, in order.
HubSettings default_settings();

// Never fails: a file that is missing, unreadable, not UTF-8, not JSON or not
// an object gives the defaults.
HubSettings load_settings();
HubSettings load_settings_from(const std::filesystem::path& path);

// Never fails and reports nothing; the old file stays whole when a write fails.
void save_settings(const HubSettings& cfg);
// As save_settings; returns true iff the new content is in place.
bool save_settings_to(const std::filesystem::path& path, const HubSettings& cfg);

// The text form of the file: indented, the platform's line breaks.
std::string settings_file_text(const HubSettings& cfg);

// Sets the applied record, the default lifetime and the idle exit.  The
// maximum lifetime is left alone.
void apply_runtime_from_cfg(const HubSettings& cfg, Runtime& runtime);

// Readers of the record.  An absent key or a value that cannot be converted
// gives the key's default; whole numbers too large for int64_t are held at
// its limits.  The port is not range-tested here.
std::string cfg_host(const HubSettings& cfg);
int64_t cfg_port(const HubSettings& cfg);
double cfg_buffer_minutes(const HubSettings& cfg);
bool cfg_idle_enabled(const HubSettings& cfg);
int64_t cfg_idle_seconds(const HubSettings& cfg);

// True iff 1024 <= port <= 65535.
bool port_in_range(int64_t port);

// Whole seconds in `minutes`, cut toward zero, held at the int64_t limits.
// REQUIRES: minutes is not NaN.
int64_t whole_seconds(double minutes);

}  // namespace ostrel::app
