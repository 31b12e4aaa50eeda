// The request rules and the command line: tables of inputs against the verdicts they must get.
#include "web/request_rules.h"

#include <gtest/gtest.h>

#include "web/web_options.h"

namespace web {
namespace {

TEST(RequestRules, RoutesAreFixedStrings) {
  const struct {
    const char* target;
    RouteKind kind;
    std::uint32_t run;
  } cases[] = {
      {"/", RouteKind::page, 0},
      {"/?token=ab", RouteKind::page, 0},
      {"/app.js", RouteKind::script, 0},
      {"/app.css", RouteKind::style, 0},
      {"/events", RouteKind::events, 0},
      {"/api/latest", RouteKind::latest, 0},
      {"/api/runs", RouteKind::runs, 0},
      {"/runs/3/plot.svg", RouteKind::run_plot, 3},
      {"/runs/3/lanes.json", RouteKind::run_lanes, 3},
      {"/runs/12.csv", RouteKind::run_csv, 12},
      {"/runs/0.json", RouteKind::run_json, 0},
      {"/runs/4294967295.csv", RouteKind::run_csv, 4294967295u},
      {"/runs/7/moment?at=12.5", RouteKind::run_moment, 7},
      // Everything else, traversal and encodings included, matches nothing.
      {"/../../etc/passwd", RouteKind::not_found, 0},
      {"/%2e%2e/", RouteKind::not_found, 0},
      {"/%2e%2e/etc/passwd", RouteKind::not_found, 0},
      {"/runs/../../etc/passwd", RouteKind::not_found, 0},
      {"/runs/1/../plot.svg", RouteKind::not_found, 0},
      {"//etc/passwd", RouteKind::not_found, 0},
      {"/app.js/", RouteKind::not_found, 0},
      {"/API/runs", RouteKind::not_found, 0},
      {"/index.html", RouteKind::not_found, 0},
      {"http://localhost/", RouteKind::not_found, 0},
      {"", RouteKind::not_found, 0},
      {"*", RouteKind::not_found, 0},
      {"/runs/01.csv", RouteKind::not_found, 0},
      {"/runs/-1.csv", RouteKind::not_found, 0},
      {"/runs/+1.csv", RouteKind::not_found, 0},
      {"/runs/4294967296.csv", RouteKind::not_found, 0},
      {"/runs/.csv", RouteKind::not_found, 0},
      {"/runs/1.csv%00", RouteKind::not_found, 0},
      {"/runs/1.CSV", RouteKind::not_found, 0},
  };
  for (const auto& c : cases) {
    const Route r = match_route(c.target);
    EXPECT_EQ(r.kind, c.kind) << c.target;
    EXPECT_EQ(r.run, c.run) << c.target;
  }
}

TEST(RequestRules, QueryValues) {
  EXPECT_EQ(match_route("/runs/1/moment?at=250").at, 250.0);
  EXPECT_EQ(match_route("/runs/1/moment?x=1&at=0.5").at, 0.5);
  for (const char* bad :
       {"/runs/1/moment", "/runs/1/moment?at=", "/runs/1/moment?at=-3", "/runs/1/moment?at=1e400",
        "/runs/1/moment?at=nan", "/runs/1/moment?at=1.2.3", "/runs/1/moment?at=%31",
        "/runs/1/moment?at=18446744073709551616", "/runs/1/moment?at=400000000000000000"})
    EXPECT_FALSE(match_route(bad).at) << bad;
  EXPECT_EQ(query_value("a=1&token=xyz&b", "token"), "xyz");
  EXPECT_EQ(query_value("b&a=1", "b"), "");
  EXPECT_FALSE(query_value("tokens=1", "token"));
  EXPECT_EQ(cookie_value("a=1; dtcweb=abc ;b=2", "dtcweb"), "abc");
  EXPECT_FALSE(cookie_value("xdtcweb=abc", "dtcweb"));
  EXPECT_FALSE(cookie_value("", "dtcweb"));
}

TEST(RequestRules, TheRunsListsPage) {
  const struct {
    const char* target;
    std::uint64_t before;
    std::size_t limit;
    bool bad;
  } cases[] = {
      {"/api/runs", 0, kRunsPage, false},
      {"/api/runs?before=1234&limit=20", 1234, 20, false},
      {"/api/runs?limit=200", 0, 200, false},
      {"/api/runs?before=18446744073709551615", UINT64_MAX, kRunsPage, false},
      // What the server does not take is 400, never a guess.
      {"/api/runs?limit=201", 0, kRunsPage, true},
      {"/api/runs?limit=0", 0, kRunsPage, true},
      {"/api/runs?limit=", 0, kRunsPage, true},
      {"/api/runs?limit=-1", 0, kRunsPage, true},
      {"/api/runs?limit=012", 0, kRunsPage, true},
      {"/api/runs?before=0", 0, kRunsPage, true},
      {"/api/runs?before=18446744073709551616", 0, kRunsPage, true},
      {"/api/runs?before=1e3", 0, kRunsPage, true},
  };
  for (const auto& c : cases) {
    const Route r = match_route(c.target);
    EXPECT_EQ(r.kind, RouteKind::runs) << c.target;
    EXPECT_EQ(r.before, c.before) << c.target;
    EXPECT_EQ(r.limit, c.limit) << c.target;
    EXPECT_EQ(r.bad_page, c.bad) << c.target;
  }
}

TEST(RequestRules, HostMustNameThisServer) {
  AccessRules rules;
  rules.host_names = {"192.168.4.1", "vanpi", "vanpi.local"};
  rules.port = 8080;
  const struct {
    const char* host;
    bool ok;
  } cases[] = {
      {"192.168.4.1:8080", true},
      {"VanPi.local:8080", true},
      {"localhost:8080", true},
      {"LOCALHOST:8080", true},
      {"LocalHost:8080", true},
      {"127.0.0.1:8080", true},
      {"[::1]:8080", true},
      {"vanpi:8080", true},
      {"192.168.4.1", false},
      {"192.168.4.1:80", false},
      {"evil.example:8080", false},
      {"", false},
      {":8080", false},
      {"[::1", false},
      {"vanpi.local.evil:8080", false},
      {"192.168.4.1:8080x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host_allowed(c.host, rules), c.ok) << c.host;
  rules.port = 80;
  EXPECT_TRUE(host_allowed("vanpi", rules));
}

TEST(RequestRules, FramingEveryReaderAgreesOn) {
  const struct {
    std::size_t hosts;
    std::size_t codings;
    const char* coding;
    bool ok;
  } cases[] = {
      {1, 0, "", true},          {0, 0, "", true},  // no Host: refused by the host rule
      {2, 0, "", false},         {1, 1, "chunked", true},
      {1, 1, "Chunked", true},   {1, 1, "gzip, chunked", true},
      {1, 1, "xchunked", false}, {1, 1, "chunked, gzip", false},
      {1, 1, "identity", false}, {1, 2, "chunked", false},
      {1, 1, "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(framing_ok({c.hosts, c.codings, c.coding}), c.ok) << c.hosts << " " << c.coding;
}

// The rows pin which check wins when two would fail. A POST with a foreign host gets bad_host, so
// the host comes before the method. /nothing is unauthorised without the cookie and not_found with
// it, so the token comes before the route.
TEST(RequestRules, DecisionsInTheirOrder) {
  AccessRules open;  // loopback: no token
  open.port = 8080;
  // Copied before the token is set, so both rule sets share the port and open stays without a
  // token.
  AccessRules guarded = open;
  // The failing rows vary this value in two ways: 64 times b has the right length but wrong
  // content, and 63 times a is a correct beginning that is one character short.
  guarded.token = std::string(64, 'a');
  const std::string good = "dtcweb=" + guarded.token;
  // A token in the query is accepted for the page alone, and answered with a redirect; the same
  // token on /api/latest is unauthorised.
  const std::string page_with_token = "/?token=" + guarded.token;
  const struct {
    const AccessRules* rules;
    const char* method;
    // An owning string, because some rows build it by concatenation; a plain pointer would dangle
    // once the table is initialised.
    std::string target;
    const char* host;
    std::string cookie;
    Verdict verdict;
  } cases[] = {
      {&open, "GET", "/", "localhost:8080", "", Verdict::serve},
      {&open, "HEAD", "/api/runs", "localhost:8080", "", Verdict::serve},
      {&open, "POST", "/", "localhost:8080", "", Verdict::bad_method},
      {&open, "PUT", "/api/runs", "localhost:8080", "", Verdict::bad_method},
      {&open, "OPTIONS", "/", "localhost:8080", "", Verdict::bad_method},
      {&open, "get", "/", "localhost:8080", "", Verdict::bad_method},
      {&open, "GET", "/", "rebound.example:8080", "", Verdict::bad_host},
      {&open, "POST", "/", "rebound.example:8080", "", Verdict::bad_host},
      {&open, "GET", "/../../etc/passwd", "localhost:8080", "", Verdict::not_found},
      {&guarded, "GET", "/", "localhost:8080", "", Verdict::unauthorised},
      {&guarded, "GET", "/api/latest", "localhost:8080", "", Verdict::unauthorised},
      {&guarded, "GET", "/nothing", "localhost:8080", "", Verdict::unauthorised},
      {&guarded, "GET", page_with_token, "localhost:8080", "", Verdict::redirect},
      {&guarded, "GET", "/api/latest?token=" + guarded.token, "localhost:8080", "",
       Verdict::unauthorised},
      {&guarded, "GET", "/?token=" + std::string(64, 'b'), "localhost:8080", "",
       Verdict::unauthorised},
      {&guarded, "GET", "/?token=" + std::string(63, 'a'), "localhost:8080", "",
       Verdict::unauthorised},
      {&guarded, "GET", "/api/latest", "localhost:8080", good, Verdict::serve},
      {&guarded, "GET", "/nothing", "localhost:8080", good, Verdict::not_found},
      {&guarded, "GET", "/", "localhost:8080", "dtcweb=" + std::string(64, 'b'),
       Verdict::unauthorised},
      {&guarded, "POST", "/", "localhost:8080", good, Verdict::bad_method},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide(c.method, c.target, c.host, c.cookie, *c.rules).verdict, c.verdict)
        << c.method << " " << c.target << " " << c.host << " " << c.cookie;
  }
}

// Clearing is a token holder's, asked with POST from this server's own page.
TEST(RequestRules, ClearingIsAPostFromOurOwnPageWithTheToken) {
  AccessRules open;  // loopback: no token
  open.port = 8080;
  AccessRules guarded = open;
  guarded.token = std::string(64, 'a');
  const std::string good = "dtcweb=" + guarded.token;
  const std::string ours = "http://localhost:8080";
  const struct {
    const AccessRules* rules;
    const char* method;
    const char* target;
    std::string cookie;
    std::string origin;
    Verdict verdict;
  } cases[] = {
      {&guarded, "POST", "/api/clear?once=x&stands=1", good, ours, Verdict::serve},
      {&guarded, "POST", "/api/clear?once=x&stands=1", good, "http://LOCALHOST:8080",
       Verdict::serve},
      {&guarded, "POST", "/api/clear", good, "http://evil.example", Verdict::forbidden},
      {&guarded, "POST", "/api/clear", good, "https://localhost:8080", Verdict::forbidden},
      {&guarded, "POST", "/api/clear", good, "http://localhost:8081", Verdict::forbidden},
      {&guarded, "POST", "/api/clear", good, "http://localhost:8080/", Verdict::forbidden},
      {&guarded, "POST", "/api/clear", good, "null", Verdict::forbidden},
      {&guarded, "POST", "/api/clear", good, "", Verdict::forbidden},
      {&guarded, "POST", "/api/clear", "", ours, Verdict::unauthorised},
      {&guarded, "POST", "/api/clear", "dtcweb=" + std::string(64, 'b'), ours,
       Verdict::unauthorised},
      {&guarded, "GET", "/api/clear", good, ours, Verdict::bad_method},
      {&guarded, "HEAD", "/api/clear", good, ours, Verdict::bad_method},
      {&guarded, "POST", "/api/clear/question", good, ours, Verdict::bad_method},
      {&guarded, "GET", "/api/clear/question", good, "", Verdict::serve},
      {&guarded, "GET", "/clear.js", good, "", Verdict::serve},
      {&guarded, "GET", "/api/clear/question", "", "", Verdict::unauthorised},
      {&guarded, "POST", "/api/latest", good, ours, Verdict::bad_method},
      // Without a token (loopback) nobody may clear: the page there only reads.
      {&open, "POST", "/api/clear?once=x&stands=1", "", ours, Verdict::forbidden},
      {&open, "GET", "/api/clear/question", "", "", Verdict::forbidden},
      {&open, "GET", "/clear.js", "", "", Verdict::forbidden},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide(c.method, c.target, "localhost:8080", c.cookie, *c.rules, c.origin).verdict,
              c.verdict)
        << c.method << " " << c.target << " " << c.cookie << " " << c.origin;
  }
  const Route r = match_route("/api/clear?once=abc&stands=1");
  EXPECT_EQ(r.kind, RouteKind::clear);
  EXPECT_EQ(r.once, std::optional<std::string_view>("abc"));
  EXPECT_TRUE(r.stands);
  EXPECT_FALSE(match_route("/api/clear?once=abc&stands=yes").stands);
  EXPECT_FALSE(match_route("/api/clear?once=abc").stands);
  EXPECT_FALSE(match_route("/api/clear?stands=1").once);
}

TEST(WebCommandLine, ListenAddressesAndFolder) {
  // The words are taken by value so that the program name can be put in front. No null pointer
  // follows the last word, so the parser has to stop by argc.
  const auto parse = [](std::vector<const char*> words) {
    words.insert(words.begin(), "dtcweb");
    return parse_web_command_line(static_cast<int>(words.size()), words.data());
  };
  const WebCommandLine none = parse({});
  EXPECT_EQ(none.action, WebCommandLine::Action::run);
  EXPECT_EQ(none.options.listen.host, "127.0.0.1");
  EXPECT_EQ(none.options.listen.port, 8080);
  EXPECT_EQ(none.options.dir, ".");
  // Rows that must fail carry an empty host and port 0 as fillers, which the loop skips before
  // comparing.
  const struct {
    const char* text;
    bool ok;
    const char* host;
    unsigned port;
  } cases[] = {
      {"0.0.0.0:8080", true, "0.0.0.0", 8080},
      {"127.0.0.1:0", true, "127.0.0.1", 0},
      {"[::1]:9000", true, "::1", 9000},
      {"localhost:80", true, "127.0.0.1", 80},
      {"10.1.2.3:65535", true, "10.1.2.3", 65535},
      {"10.1.2.3:65536", false, "", 0},
      {"10.1.2.3", false, "", 0},
      {":8080", false, "", 0},
      {"::1:8080", false, "", 0},
      {"10.1.2.3:-1", false, "", 0},
      {"10.1.2.3:08080x", false, "", 0},
      {"example.org:80", false, "", 0},
      {"10.1.2.300:80", false, "", 0},
  };
  for (const auto& c : cases) {
    // The folder follows the address in each row, which also shows that --listen takes exactly one
    // word and leaves the next as DIR.
    const WebCommandLine p = parse({"--listen", c.text, "/var/lib/datrak/ttyUSB0"});
    // A mismatch ends the test here, since the fields compared below would hold defaults; the
    // printed error gives the parser's reason.
    ASSERT_EQ(p.action == WebCommandLine::Action::run, c.ok) << c.text << " " << p.error;
    if (!c.ok) continue;
    EXPECT_EQ(p.options.listen.host, c.host) << c.text;
    EXPECT_EQ(p.options.listen.port, c.port) << c.text;
    EXPECT_EQ(p.options.dir, "/var/lib/datrak/ttyUSB0");
  }
  // The message names the second folder, the word that was one too many.
  EXPECT_EQ(parse({"a", "b"}).error, "more than one DIR ('b')");
  // An option that needs a value and is the last word must end as a usage error.
  EXPECT_EQ(parse({"-l"}).action, WebCommandLine::Action::usage_error);
}

}  // namespace
}  // namespace web
