#pragma once
// The command line: options that change one run only.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime.h"

namespace ostrel::app {

// The options as given, values already converted.
struct CommandLine {
  std::optional<std::string> host;
  std::optional<int64_t> port;
  std::optional<double> buffer_minutes;
  double max_buffer_minutes = 60.0;
  std::optional<int64_t> idle_seconds;
  bool headless = false;
};

// The outcome of reading the command line: either the options, or an exit
// code after the parser has written its help (to `out`, code 0) or its
// refusal (a usage line and the error to `err`, code 2).
struct ParsedCommandLine {
  std::optional<int> exit_code;  // set when the program ends here
  CommandLine options;
};

// `args` excludes the program's name.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args, std::ostream& out,
                                     std::ostream& err);

// Lays the options over a record read from the settings file, then replaces a
// port outside 1024..65535 by DEFAULT_PORT.
HubSettings effective_settings(HubSettings cfg, const CommandLine& options);

// The longest event lifetime, in whole seconds, at least 60.
// REQUIRES: minutes is not NaN.
int64_t max_ttl_seconds(double max_buffer_minutes);

}  // namespace ostrel::app
