/*
 * Program names, version, default settings values and the bounds of the accepted port range.
 */
#pragma once
// Program-wide constants.

#include <cstdint>

namespace ostrel {

inline constexpr const char* VERSION = "2.0.0";
inline constexpr const char* PRODUCT_NAME = "Ostrel_v2";
inline constexpr const char* PROGRAM_NAME = "OstrelHub";

// Replaces any out-of-range port, whatever the settings file held.
inline constexpr int64_t DEFAULT_PORT = 18765;
inline constexpr double DEFAULT_BUFFER_MINUTES = 5.0;
inline constexpr int64_t DEFAULT_MAX_BUFFER_MINUTES = 60;
inline constexpr int64_t DEFAULT_IDLE_SEC = 45;
inline constexpr const char* DEFAULT_HOST = "127.0.0.1";

// Both bounds are inclusive.
inline constexpr int64_t MIN_PORT = 1024;
inline constexpr int64_t MAX_PORT = 65535;

}  // namespace ostrel
