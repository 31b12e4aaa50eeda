#pragma once
// Which answer a request gets, decided from its method, target and two headers alone: no
// socket, no file, no clock. The server asks this first and only then looks at the log.
//
// The routes are fixed strings. A target is split at '?' into its path and its query; the
// path must equal a route exactly (a run's number is digits only), so "%2e", "..", a double
// slash or an absolute form never match anything and get 404. Nothing of the path is decoded
// and nothing of it becomes a file name. The query is a list of name=value pairs; only
// "token", "at", and for the runs list "before" and "limit", mean something, and their values
// are taken as they stand.
//
// Order of the checks: Host (DNS rebinding: 421 unless it names us), method (GET and HEAD,
// else 405; POST, and only POST, for /api/clear), the access token when one is needed (401
// without a valid token or cookie; a valid token in the page's address becomes a cookie and a
// redirect), then the route (404). Clearing (/api/clear and its question) is a token holder's
// alone: on a server that needs no token (loopback) it is refused (403), and so is a POST
// whose Origin is not this server's own address (another site's page asking).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

enum class RouteKind {
  not_found,
  page,        // /
  script,      // /app.js
  style,       // /app.css
  events,      // /events
  latest,      // /api/latest
  runs,        // /api/runs
  run_plot,    // /runs/N/plot.svg
  run_lanes,   // /runs/N/lanes.json: what the picture shows, for the page to draw
  run_csv,     // /runs/N.csv
  run_json,    // /runs/N.json
  run_moment,  // /runs/N/moment?at=X
  clear_script,    // /clear.js: the page's part for clearing
  clear_question,  // /api/clear/question: the question before a clear (web/clear_answers.h)
  clear,           // POST /api/clear?once=V&stands=1: the answer Ja
};

// The runs list comes in pages, newest first: kRunsPage runs unless limit= asks for fewer or
// more (up to kRunsPageMost); before=N lists the runs that began before record N (the "older"
// of the page before).
inline constexpr std::size_t kRunsPage = 50;
inline constexpr std::size_t kRunsPageMost = 200;

struct Route {
  RouteKind kind = RouteKind::not_found;
  std::uint32_t run = 0;
  std::optional<double> at;  // run_moment: the picture's x; nullopt when missing or bad
  // runs: the page; bad_page when before= or limit= is not a whole number in range.
  std::uint64_t before = 0;  // 0: from the newest run
  std::size_t limit = kRunsPage;
  bool bad_page = false;
  std::optional<std::string_view> token;
  // clear: the question's one-time value, and the van said to stand with the ignition on.
  std::optional<std::string_view> once;
  bool stands = false;
};

// The route of a request target (origin form: "/runs/2.csv?x=1").
Route match_route(std::string_view target);

// The value of query parameter `name` ("" for a bare name), nullopt when absent.
std::optional<std::string_view> query_value(std::string_view query, std::string_view name);

// The value of cookie `name` in a Cookie header, nullopt when absent.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name);

// Compares in time independent of where they differ.
bool same_secret(std::string_view a, std::string_view b);

struct AccessRules {
  std::vector<std::string> host_names;  // names and addresses a Host header may carry
  std::uint16_t port = 0;
  std::string token;  // empty: none needed (loopback)
};

// Whether a Host header ("name", "name:port", "[v6]:port") names this server.
bool host_allowed(std::string_view host, const AccessRules& rules);

// How a request says where it ends and whom it is for, counted from its header.
struct RequestFraming {
  std::size_t host_fields = 0;
  std::size_t transfer_encoding_fields = 0;
  std::string_view transfer_encoding;  // the value of the one Transfer-Encoding field
};

// A request is framed so that every reader agrees on it: at most one Host field, and a
// Transfer-Encoding (if any) that ends in "chunked". Anything else gets 400 and a close, since a
// request hidden in a body it cannot delimit would otherwise be answered.
bool framing_ok(const RequestFraming& f);

inline constexpr std::string_view kCookieName = "dtcweb";

enum class Verdict {
  serve,         // answer the route
  redirect,      // 303 to "/" with the token as a cookie
  bad_host,      // 421
  bad_method,    // 405
  unauthorised,  // 401
  not_found,     // 404
  forbidden,     // 403: a clear without the token, or asked from another site
};

struct Decision {
  Verdict verdict = Verdict::not_found;
  Route route;
};

// `origin`: the request's Origin header ("" when it has none).
Decision decide(std::string_view method, std::string_view target, std::string_view host,
                std::string_view cookie, const AccessRules& rules, std::string_view origin = {});

// An Origin naming this server as the Host header does ("http://" and the same host); "null"
// and an absent Origin never do.
bool same_origin(std::string_view origin, std::string_view host);

}  // namespace web
