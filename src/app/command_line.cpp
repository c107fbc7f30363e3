/*
 * Turns the argument list into CommandLine values with CLI11, lays them over a settings record,
 * and derives the longest event lifetime. Each option is first collected as raw text, checked by a
 * validator built on store::as_int or store::as_float, and only after a successful parse converted
 * again by that same function, so the value kept is the one the check accepted. Help, version and
 * any refusal end in an exit code instead of options.
 */
#include "app/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <ostream>

#include "app/constants.h"
#include "app/settings.h"
#include "store/coerce.h"

namespace ostrel::app {

namespace {

// Exit code for every refused command line; a non-zero code from CLI11 is mapped to this, while
// help and version keep 0.
constexpr int kRefused = 2;
// Floor for max_ttl_seconds: even 0 or negative minutes give 60 seconds.
constexpr int64_t kMinMaxTtlSec = 60;
// Floor for the idle time set on the command line, e.g. --idle-seconds 5 --headless stores 10.
constexpr int64_t kMinIdleSec = 10;

// Option values go through the same rules as every other received text, so
// full-width digits and 1_000 are numbers here too.
const CLI::Validator kWholeNumber(
    [](std::string& text) -> std::string {
      // CLI11 treats an empty returned string as accepted and any other text as the error message;
      // the tests show as_int refusing "1.5", "0x50", "" and a value beyond int64_t.
      return store::as_int(std::string_view(text)).ok() ? std::string()
                                                        : "not a whole number: " + text;
    },
    "");

const CLI::Validator kFiniteNumber(
    [](std::string& text) -> std::string {
      store::Coerced<double> f = store::as_float(std::string_view(text));
      // Refused unless finite, so "nan", "inf" and "1e400" all fail here.
      return f.ok() && std::isfinite(f.value) ? std::string() : "not a finite number: " + text;
    },
    "");

// Every refusal has the shape "Usage: OstrelHub [OPTIONS]\n" then "OstrelHub: error: <message>\n",
// which the tests check by prefix.
std::string refusal(const CLI::App*, const CLI::Error& e) {
  return std::string("Usage: ") + PROGRAM_NAME + " [OPTIONS]\n" + PROGRAM_NAME +
         ": error: " + e.what() + "\n";
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& args, std::ostream& out,
                                     std::ostream& err) {
  CLI::App app("OstrelHub local copy relay", PROGRAM_NAME);
  // Raw option texts; nullopt means the option was not given at all, while an empty string means
  // it was given empty.
  std::optional<std::string> host, port, buffer, max_buffer, idle;
  bool headless = false;

  // Each occurrence overwrites `into`, and TakeLast makes "--port 1 --port 2" give 2; the option
  // is returned so the caller can chain a check and type name.
  auto text_option = [&app](const char* name, std::optional<std::string>& into, const char* help) {
    return app
        .add_option_function<std::string>(
            name, [&into](const std::string& v) { into = v; }, help)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  // No validator: any text, the empty one included, is recorded; effective_settings ignores an
  // empty host.
  text_option("--host", host, "address to listen on (empty: keep the settings file's)")
      ->type_name("HOST");
  text_option("--port", port, "TCP port, 1024-65535")->check(kWholeNumber)->type_name("PORT");
  text_option("--buffer-minutes", buffer, "how long an event is held by default, in minutes")
      ->check(kFiniteNumber)
      ->type_name("MINUTES");
  text_option("--max-buffer-minutes", max_buffer,
              "longest time an event may be held, in minutes (default 60)")
      ->check(kFiniteNumber)
      ->type_name("MINUTES");
  text_option("--idle-seconds", idle,
              "with --headless: exit after this many seconds without requests (0: never)")
      ->check(kWholeNumber)
      ->type_name("SECONDS");
  app.add_flag("--headless", headless, "no settings window");
  // CLI11 signals help and version by throwing a ParseError subclass, so both reach the catch
  // below and end with code 0.
  app.set_version_flag("--version", std::string(PROGRAM_NAME) + " " + VERSION);
  app.failure_message(refusal);

  ParsedCommandLine result;
  try {
    // CLI11 takes its arguments last first.  "--opt=" is handed over as
    // "--opt" and an empty value, which it accepts in that form only.
    std::vector<std::string> reversed;
    // Reverses the arguments for CLI11, splitting "--opt=" into "--opt" and "": e.g. "--host=" is
    // pushed as "" then "--host", which reads as "--host" "" once reversed. "--=" (size 3) and
    // "--a=b=" (an earlier '=') are passed through unchanged, as is "--port=20000".
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
      if (it->size() > 3 && it->starts_with("--") && it->back() == '=' &&
          it->find('=') == it->size() - 1) {
        reversed.emplace_back();
        reversed.push_back(it->substr(0, it->size() - 1));
      } else {
        reversed.push_back(*it);
      }
    }
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // Writes help or version to `out` and the refusal message to `err`; both are flushed before
    // returning so nothing is lost if the program exits at once.
    int code = app.exit(e, out, err);
    out.flush();
    err.flush();
    result.exit_code = code == 0 ? 0 : kRefused;
    return result;
  }

  // Each value already passed its validator, so .value is taken without checking ok().
  CommandLine& o = result.options;
  o.host = host;
  if (port) o.port = store::as_int(std::string_view(*port)).value;
  if (buffer) o.buffer_minutes = store::as_float(std::string_view(*buffer)).value;
  // When absent, max_buffer_minutes keeps the struct's default of 60.0.
  if (max_buffer) o.max_buffer_minutes = store::as_float(std::string_view(*max_buffer)).value;
  if (idle) o.idle_seconds = store::as_int(std::string_view(*idle)).value;
  o.headless = headless;
  return result;
}

// Works on its own copy of the record and returns it; keys the options don't name are left as the
// file gave them.
HubSettings effective_settings(HubSettings cfg, const CommandLine& o) {
  if (o.host && !o.host->empty()) cfg.set("host", *o.host);
  if (o.port) cfg.set("port", *o.port);
  if (o.buffer_minutes) cfg.set("buffer_minutes", *o.buffer_minutes);
  // Idle options count only in a headless run; zero or negative turns idle off and still stores
  // the floor, e.g. -3 gives idle_enabled false and idle_seconds 10.
  if (o.idle_seconds && o.headless) {
    cfg.set("idle_enabled", *o.idle_seconds > 0);
    cfg.set("idle_seconds", std::max(kMinIdleSec, *o.idle_seconds));
  }
  // The substitute is always the default port, never the file's.  A port
  // that is no whole number at all is replaced too, so later readers agree.
  const json::Value* port = cfg.find("port");
  // An absent port counts as DEFAULT_PORT, so no port entry is added: {} stays {}.
  store::Coerced<int64_t> p = port ? store::as_int(*port) : store::Coerced<int64_t>{DEFAULT_PORT};
  // The record's port is replaced only when as_int refuses it or it is out of range, e.g. "abc",
  // null or 1e30; the text "20000" is kept as written.
  if (!p.ok() || !port_in_range(p.value)) cfg.set("port", DEFAULT_PORT);
  return cfg;
}

// The tests show 1.999 minutes giving 119 seconds, 0.5 giving the floor 60, and 1e300 saturating
// at the largest int64_t.
int64_t max_ttl_seconds(double max_buffer_minutes) {
  return std::max(kMinMaxTtlSec, whole_seconds(max_buffer_minutes));
}

}  // namespace ostrel::app
