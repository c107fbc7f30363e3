/*
 * Dispatches parsed requests to the relay store and builds their replies. handle first refuses
 * foreign requests, then normalizes the target path and calls do_GET or do_POST. A POST whose body
 * is not yet read may come back as ReadBody; the connection then calls handle_body, which runs
 * do_POST again with the body. read_json and content_length turn raw header and body text into
 * values the store operations take.
 */
#include "http/routes.h"

#include "app/constants.h"
#include "http/cross_site.h"
#include "http/reply.h"
#include "http/target.h"
#include "json/reader.h"
#include "json/utf8.h"
#include "monitor/page.h"
#include "store/coerce.h"

namespace ostrel::http {

namespace {

constexpr std::string_view kDuplicateAlert = "すでに起動中です（二重起動を検出しました）";
constexpr double kDuplicateAlertSeconds = 12.0;

Reply send(int status, json::Object body) { return Reply{json_reply(status, std::move(body))}; }

Reply not_found() { return Reply{error_reply(404, "not found")}; }

}  // namespace

Routes::Routes(store::Relay& relay, ActivityClock& activity) : relay_(relay), activity_(activity) {}

Outcome Routes::handle(const Request& request, uint16_t port) {
  // Touched before the foreign check, so even refused requests count as activity.
  activity_.touch();

  const bool post = request.method == "POST";
  auto host = request.header("Host");
  // A missing Host is not foreign. Origin and Sec-Fetch-Site are checked only on POST, and each
  // counts only when present.
  bool foreign = host && !host_allowed(*host);
  if (post && !foreign) {
    auto origin = request.header("Origin");
    auto fetch_site = request.header("Sec-Fetch-Site");
    foreign = (origin && !origin_allowed(*origin, port)) ||
              (fetch_site && fetch_site_foreign(*fetch_site));
  }
  if (foreign) return Reply{error_reply(403, "forbidden")};

  std::string path = normalize_path(request.target);
  return post ? do_POST(request, path, std::nullopt) : do_GET(request, path);
}

Reply Routes::handle_body(const Request& request, std::string_view body) {
  std::string path = normalize_path(request.target);
  // do_POST returns ReadBody only when body is nullopt, so with a body it always gives a Reply.
  return std::get<Reply>(do_POST(request, path, body));
}

Outcome Routes::do_GET(const Request& request, std::string_view path) {
  if (path == "/" || path == "/monitor")
    return Reply{bytes_reply(200, monitor::monitor_page_html(), "text/html; charset=utf-8")};
  if (path == "/health" || path == "/v1/health")
    return send(200, json::Object{{"ok", true}, {"version", VERSION}});
  if (path == "/v1/stats") return send(200, relay_.stats());
  if (path == "/v1/monitor") return send(200, relay_.monitor_snapshot());
  if (path == "/v1/pull") {
    Query query(query_of(request.target));
    // The limit is converted before pull runs, so a bad one abandons even
    // when the channel is missing.
    int64_t limit = store::int_or_abandon(query.get_or("limit", "20"), "limit");
    // A missing channel or client goes to the store as the empty string.
    return send(200, relay_.pull(query.get_or("channel", ""), limit, query.get_or("client", "")));
  }
  if (path == "/v1/watch") {
    Query query(query_of(request.target));
    return send(200, relay_.get_watch(query.get_or("channel", "")));
  }
  return not_found();
}

Outcome Routes::do_POST(const Request& request, std::string_view path,
                        std::optional<std::string_view> body) {
  // These two never read their body.
  if (path == "/v1/shutdown") {
    Reply reply = send(200, json::Object{{"ok", true}, {"shutdown", true}});
    reply.then_exit = true;
    return reply;
  }
  if (path == "/v1/duplicate")
    return send(200, relay_.set_ui_alert(std::string(kDuplicateAlert), kDuplicateAlertSeconds));

  // A Content-Length over the cap is refused without reading the body. A positive one asks the
  // connection to read the body, and zero, negative or absent means an empty body, which reads as
  // {}.
  if (!body) {
    int64_t length = content_length(request);
    if (length > MAX_BODY_BYTES) return Reply{error_reply(413, "body too large")};
    if (length > 0) return ReadBody{static_cast<size_t>(length)};
    body = std::string_view();
  }
  std::optional<json::Object> payload = read_json(*body);
  if (!payload) return Reply{error_reply(400, "invalid json")};

  // Paths are matched only after the JSON is read, so an unknown path with invalid JSON is
  // answered with 400, not 404.
  if (path == "/v1/publish") return send(200, relay_.publish(*payload));
  if (path == "/v1/ack") return send(200, relay_.ack(*payload));
  if (path == "/v1/watch") return send(200, relay_.set_watch(*payload));
  return not_found();
}

std::optional<json::Object> Routes::read_json(std::string_view body) {
  if (body.empty()) return json::Object{};
  std::string text = json::sanitize_utf8(body);
  std::optional<json::Value> value = json::read(text);
  // A valid value that is not an object, such as an array, is treated like invalid JSON.
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(value->object());
}

int64_t Routes::content_length(const Request& request) {
  auto value = request.header("Content-Length");
  if (!value || value->empty()) return 0;
  return store::int_or_abandon(*value, "Content-Length");
}

}  // namespace ostrel::http
