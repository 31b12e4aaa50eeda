#include "web/answers.h"

#include <cstdio>

#include "drive/append_text.h"
#include "web/clear_answers.h"
#include "web/page_assets.h"
#include "web/page_labels.h"
#include "web/page_state.h"
#include "web/report_views.h"
#include "web/run_lanes.h"

namespace web {

using process::tr;

namespace {

// The newline is part of the body: text(404, "not found") has 10 bytes, and that is the length to
// announce.
Answer text(int status, std::string body) {
  Answer a;
  a.status = status;
  a.content_type = "text/plain; charset=utf-8";
  a.body = std::move(body);
  a.body.push_back('\n');
  return a;
}

// The status stays 200; the JSON routes report their errors through text().
Answer json(std::string body) {
  Answer a;
  a.content_type = "application/json";
  a.body = std::move(body);
  return a;
}

// The script's words as a JSON object, for the page's data block: each word in the run's
// language, a counted word as [its form for 1, its form for any other count].
std::string labels_json() {
  std::string out = "{";
  for (const Label& l : kPageLabels) {
    if (out.size() > 1) out.push_back(',');
    drive::append_json_string(out, l.key);
    out.push_back(':');
    drive::append_json_string(out, process::tr(l.text));
  }
  for (const PluralLabel& p : kPagePlurals) {
    out.push_back(',');
    drive::append_json_string(out, p.key);
    out.append(":[");
    drive::append_json_string(out, process::trn(p.forms.one, p.forms.other, 1));
    out.push_back(',');
    drive::append_json_string(out, process::trn(p.forms.one, p.forms.other, 2));
    out.push_back(']');
  }
  out.push_back('}');
  return out;
}

// JSON inside a data block of the page (<script type="application/json">, which no policy
// runs): only "<" could end the block early, and JSON may spell it \u003c.
void append_script_json(std::string& out, std::string_view json) {
  for (const char c : json) {
    if (c == '<') {
      out.append("\\u003c");
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

const std::string* PlotCache::find(std::uint64_t reading, std::uint32_t run,
                                   std::uint64_t records) const {
  for (const Entry& e : entries_)
    if (e.reading == reading && e.run == run && e.records == records) return &e.svg;
  return nullptr;
}

void PlotCache::put(std::uint64_t reading, std::uint32_t run, std::uint64_t records,
                    std::string svg) {
  // Pictures of an earlier reading of the log show a log that is no longer there.
  std::erase_if(entries_, [&](const Entry& e) { return e.run == run || e.reading != reading; });
  if (entries_.size() >= kRuns) entries_.erase(entries_.begin());
  entries_.push_back({reading, run, records, std::move(svg)});
}

std::string render_page(const DriveLog& log, std::int64_t now_us, bool can_clear) {
  const std::string_view page = kIndexHtml;
  const HeaderText header = header_text(log, now_us);
  std::string out;
  out.reserve(page.size() + 8192);
  for (std::size_t at = 0; at < page.size();) {
    const auto open = page.find("{{", at);
    if (open == std::string_view::npos) {
      out.append(page.substr(at));
      break;
    }
    out.append(page.substr(at, open - at));
    const auto close = page.find("}}", open);
    if (close == std::string_view::npos) {
      out.append(page.substr(open));
      break;
    }
    const std::string_view key = page.substr(open + 2, close - open - 2);
    at = close + 2;
    if (key == "report") {
      if (log.latest()) {
        append_report_html(out, log.latest()->frame);
      } else {
        out.append("<p class=\"none\">");
        append_html(out, process::tr(kNoRecordYet));
        out.append("</p>");
      }
    } else if (key == "latest_json") {
      std::string j;
      append_latest_json(j, log, now_us, false);
      append_script_json(out, j);
    } else if (key == "labels_json") {
      append_script_json(out, labels_json());
    } else if (key == "lang") {
      out.append(process::language() == process::Language::kEnglish ? "en" : "de");
    } else if (key == "state") {
      out.append(header.state);
    } else if (key == "state_text") {
      append_html(out, header.text);
    } else if (key == "report_time") {
      append_html(out, header.report_time);
    } else if (key == "clear") {
      append_clear_html(out, can_clear);
    } else {
      append_html(out, page_word(key));
    }
  }
  return out;
}

Answer answer(const Decision& d, const DriveLog& log, std::int64_t now_us, PlotCache& plots,
              const std::string& token) {
  switch (d.verdict) {
    case Verdict::bad_host:
      return text(421, tr("dieser Server antwortet nur unter seiner eigenen Adresse"));
    case Verdict::bad_method: {
      const bool post = d.route.kind == RouteKind::clear;
      Answer a = text(405, post ? tr("nur POST") : tr("nur GET und HEAD"));
      a.fields.emplace_back("Allow", post ? "POST" : "GET, HEAD");
      return a;
    }
    case Verdict::unauthorised:
      return text(401, tr("die Adresse mit ihrem Token öffnen, wie dtcweb sie ausgegeben hat"));
    case Verdict::not_found:
      return text(404, tr("nicht gefunden"));
    case Verdict::forbidden:
      return text(403, tr("Löschen nur von einer mit dem Token geöffneten Seite dieses Servers"));
    case Verdict::redirect: {
      // The token leaves the address bar; the cookie carries it from now on.
      Answer a = text(303, tr("siehe /"));
      a.fields.emplace_back("Location", "/");
      a.fields.emplace_back("Set-Cookie", std::string(kCookieName) + "=" + token +
                                              "; Path=/; HttpOnly; SameSite=Strict");
      return a;
    }
    case Verdict::serve:
      break;
  }
  const Route& r = d.route;
  switch (r.kind) {
    case RouteKind::not_found:
      return text(404, tr("nicht gefunden"));
    case RouteKind::page: {
      Answer a;
      a.content_type = "text/html; charset=utf-8";
      a.body = render_page(log, now_us, !token.empty());
      return a;
    }
    case RouteKind::script: {
      Answer a;
      a.content_type = "text/javascript; charset=utf-8";
      a.body = std::string(kAppJs);
      return a;
    }
    case RouteKind::style: {
      Answer a;
      a.content_type = "text/css; charset=utf-8";
      a.body = std::string(kAppCss);
      return a;
    }
    case RouteKind::events: {
      Answer a;
      a.content_type = "text/event-stream";
      a.kind = Answer::Kind::event_stream;
      return a;
    }
    case RouteKind::latest: {
      std::string body;
      append_latest_json(body, log, now_us, false);
      return json(std::move(body));
    }
    case RouteKind::runs: {
      if (r.bad_page)
        return text(400, tr("before= ist eine Datensatznummer, limit= eine Zahl von 1 bis ") +
                             std::to_string(kRunsPageMost));
      std::string body;
      append_runs_json(body, log, r.before, r.limit);
      return json(std::move(body));
    }
    case RouteKind::run_plot:
    case RouteKind::run_lanes:
    case RouteKind::run_moment: {
      std::variant<Answer, RunJob> p = prepare_run_answer(d, log, plots);
      if (Answer* now = std::get_if<Answer>(&p)) return std::move(*now);
      RunJob& job = std::get<RunJob>(p);
      job.work();
      keep_picture(job, plots);
      return std::move(job.answer);
    }
    case RouteKind::clear_script: {
      Answer a;
      a.content_type = "text/javascript; charset=utf-8";
      a.body = std::string(kClearJs);
      return a;
    }
    case RouteKind::clear_question:
    case RouteKind::clear:
      // Answered by the session (web/clear_answers.h), which holds the questions.
      return text(404, tr("nicht gefunden"));
    case RouteKind::run_csv:
    case RouteKind::run_json: {
      if (!log.run(r.run)) return text(404, tr("keine solche Aufnahme"));
      Answer a;
      const bool csv = r.kind == RouteKind::run_csv;
      a.content_type = csv ? "text/csv; charset=utf-8" : "application/x-ndjson";
      a.fields.emplace_back(
          "Content-Disposition",
          "attachment; filename=\"run-" + std::to_string(r.run) + (csv ? ".csv\"" : ".json\""));
      a.kind = Answer::Kind::run_export;
      a.run = r.run;
      a.format = csv ? drive::Format::csv : drive::Format::json;
      return a;
    }
  }
  return text(404, tr("nicht gefunden"));
}

std::variant<Answer, RunJob> prepare_run_answer(const Decision& d, const DriveLog& log,
                                                const PlotCache& plots) {
  const Route& r = d.route;
  if (r.kind == RouteKind::run_moment && !r.at)
    return text(400, tr("at=X fehlt: das x des Bildes"));
  std::optional<RunSummary> s = log.run(r.run);
  if (!s) return text(404, tr("keine solche Aufnahme"));
  if (r.kind == RouteKind::run_plot) {
    if (const std::string* svg = plots.find(log.reading(), r.run, s->stats.records)) {
      Answer a;
      a.content_type = "image/svg+xml";
      a.body = *svg;
      return a;
    }
  }
  RunJob job;
  job.kind = r.kind;
  job.run = std::move(*s);
  job.files = log.files();
  job.reading = log.reading();
  job.at = r.at;
  job.answer = text(500, tr("die Antwort ließ sich nicht erstellen"));
  return job;
}

void RunJob::work() {
  if (kind == RouteKind::run_lanes) {
    std::string body;
    drive::CodeHistory history;
    const picture::DrivePlot plot = gather_run_plot(files, run, &history);
    const RunChanges changes{history, run.stats.first_time_us};
    append_run_lanes_json(body, plot, &changes);
    answer = json(std::move(body));
    return;
  }
  if (kind == RouteKind::run_plot) {
    std::optional<std::string> svg = draw_run_svg(files, run);
    if (!svg) {
      answer = text(500, tr("das Bild ließ sich nicht zeichnen"));
      return;
    }
    answer = Answer();
    answer.content_type = "image/svg+xml";
    answer.body = std::move(*svg);
    return;
  }
  const std::optional<RecordAt> found = find_record_at(files, run, at.value_or(0));
  if (!found) {
    answer = text(404, tr("keine solche Aufnahme"));
    return;
  }
  std::string body;
  append_moment_json(body, *found, find_sound_at_or_before(files, run, *found), files.has_index());
  answer = json(std::move(body));
}

void keep_picture(const RunJob& job, PlotCache& plots) {
  if (job.kind == RouteKind::run_plot && job.answer.status == 200)
    plots.put(job.reading, job.run.stats.run, job.run.stats.records, job.answer.body);
}

Answer busy_answer(unsigned retry_after_s) {
  Answer a = text(503, "busy drawing for others: ask again in a moment");
  a.fields.emplace_back("Retry-After", std::to_string(retry_after_s));
  return a;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 303:
      return "See Other";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 408:
      return "Request Timeout";
    case 421:
      return "Misdirected Request";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Unknown";
  }
}

std::string head_text(const Answer& a, bool keep_alive, long long length) {
  std::string h = "HTTP/1.1 ";
  drive::append_uint(h, static_cast<std::uint64_t>(a.status));
  h.push_back(' ');
  h.append(reason_phrase(a.status));
  h.append("\r\n");
  if (!a.content_type.empty()) {
    h.append("Content-Type: ");
    h.append(a.content_type);
    h.append("\r\n");
  }
  if (a.kind != Answer::Kind::event_stream) {
    if (length < 0) {
      h.append("Transfer-Encoding: chunked\r\n");
    } else {
      h.append("Content-Length: ");
      drive::append_uint(h, static_cast<std::uint64_t>(length));
      h.append("\r\n");
    }
  }
  for (const auto& [name, value] : a.fields) {
    h.append(name);
    h.append(": ");
    h.append(value);
    h.append("\r\n");
  }
  h.append(
      "Content-Security-Policy: default-src 'self'\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "X-Frame-Options: DENY\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Cache-Control: no-store\r\n");
  h.append(keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n");
  return h;
}

}  // namespace web
