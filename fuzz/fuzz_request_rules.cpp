// dtcweb's request rules and its command line on any input: the input split at NUL bytes into
// a method, a target, a Host, a Cookie and an Origin header (and, for the command line, words).
// Every answer must keep the rules' promises: a route is one of the fixed ones, a path that is
// not one of them is never served, a request that needs the token never passes without it, and
// the clear is served only to a POST from the page's own origin, with a token.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "web/request_rules.h"
#include "web/web_options.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool fixed_path(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  for (std::string_view p : {"/", "/app.js", "/app.css", "/events", "/api/latest", "/api/runs",
                             "/clear.js", "/api/clear/question", "/api/clear"})
    if (path == p) return true;
  if (!path.starts_with("/runs/")) return false;
  // Only digits between "/runs/" and the route's ending.
  std::string_view rest = path.substr(6);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return false;
  rest.remove_prefix(digits);
  return rest == "/plot.svg" || rest == "/lanes.json" || rest == ".csv" || rest == ".json" ||
         rest == "/moment";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts(1);
  for (std::size_t k = 0; k < size; ++k) {
    if (data[k] == 0) {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(data[k]);
    }
  }
  parts.resize(std::max<std::size_t>(parts.size(), 5));
  const std::string& method = parts[0];
  const std::string& target = parts[1];
  const std::string& host = parts[2];
  const std::string& cookie = parts[3];
  const std::string& origin = parts[4];

  const web::Route route = web::match_route(target);
  if (route.kind != web::RouteKind::not_found) check(fixed_path(target));
  // Every x taken fits a record number and a time, so no reader's conversion overflows.
  if (route.at) check(*route.at >= 0 && *route.at <= 3.2e17);
  // The Host part as a Transfer-Encoding: only a list ending in "chunked" frames a body.
  if (web::framing_ok({1, 1, host})) check(host.size() >= 7);
  // A page of the runs list is never empty nor longer than the most a client may ask for.
  check(route.limit >= 1 && route.limit <= web::kRunsPageMost);

  web::AccessRules open;
  open.port = 8080;
  open.host_names = {"192.168.4.1", "vanpi"};
  web::AccessRules guarded = open;
  guarded.token = std::string(64, 'c');
  for (const web::AccessRules* rules : {&open, &guarded}) {
    const web::Decision d = web::decide(method, target, host, cookie, *rules, origin);
    if (d.verdict == web::Verdict::serve) {
      const bool clear = d.route.kind == web::RouteKind::clear;
      check(clear ? method == "POST" && web::same_origin(origin, host)
                  : method == "GET" || method == "HEAD");
      if (clear || d.route.kind == web::RouteKind::clear_question ||
          d.route.kind == web::RouteKind::clear_script)
        check(!rules->token.empty());
      check(web::host_allowed(host, *rules));
      check(fixed_path(target));
      if (!rules->token.empty()) {
        const auto c = web::cookie_value(cookie, web::kCookieName);
        check(c && *c == rules->token);
      }
    }
    if (d.verdict == web::Verdict::redirect) {
      check(!rules->token.empty() && d.route.token && *d.route.token == rules->token);
    }
  }
  web::query_value(target, host);
  web::cookie_value(cookie, method);

  std::vector<const char*> argv{"dtcweb"};
  for (const std::string& p : parts) argv.push_back(p.c_str());
  argv.push_back(nullptr);
  const web::WebCommandLine cmd =
      web::parse_web_command_line(static_cast<int>(argv.size() - 1), argv.data());
  if (cmd.action == web::WebCommandLine::Action::usage_error) check(!cmd.error.empty());
  web::ListenAddress a;
  if (web::parse_listen_address(target, a)) check(!a.host.empty());
  return 0;
}
