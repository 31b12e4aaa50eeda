// dtcweb: serves the log datrak appends to, to a browser. Everything is in the web library;
// this reads the command line, checks the folder, prints the address and runs the server.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "drive/folder_watch.h"
#include "drive/log_file.h"
#include "dtcview_version.h"
#include "files/file_names.h"
#include "process/command_line.h"
#include "process/language.h"
#include "process/standard_streams.h"
#include "web/access_token.h"
#include "web/drive_log.h"
#include "web/http_server.h"
#include "web/qr_text.h"
#include "web/clear_answers.h"
#include "web/web_options.h"

namespace {

// Flushed at once: output to a pipe or a file is buffered, and the address must show while the
// server keeps running.
void print(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

bool is_loopback(const web::ListenAddress& a) {
  return a.v6 ? a.host == "::1" : a.host.starts_with("127.");
}
bool is_wildcard(const web::ListenAddress& a) {
  return a.host == "0.0.0.0" || a.host == "::";
}

// The names a Host header may carry: the listen address, this machine's name (and its .local
// name), and, when listening on every address, each address of this machine.
std::vector<std::string> host_names(const web::ListenAddress& listen, std::string& shown) {
  std::vector<std::string> names{listen.host};
  // Zero-filled and one byte held back, so a name that is cut short still ends in a zero.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
    names.emplace_back(name);
    names.emplace_back(std::string(name) + ".local");
  }
  // Brackets keep an IPv6 host apart from the port that main() appends.
  shown = listen.v6 ? "[" + listen.host + "]" : listen.host;
  if (is_wildcard(listen)) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
      for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr) continue;
        const int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        if (listen.host == "0.0.0.0" && family != AF_INET) continue;
        char text[NI_MAXHOST];
        const socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (::getnameinfo(i->ifa_addr, len, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
          continue;
        std::string t(text);
        if (const auto pct = t.find('%'); pct != std::string::npos) continue;  // link-local
        names.push_back(t);
        const bool loop = t.starts_with("127.") || t == "::1";
        // The first address that is not loopback takes the wildcard's place, as a browser on
        // another device cannot open a wildcard; later ones find `shown` already changed and only
        // join the names. If there is none, the wildcard stays.
        if (!loop && (shown == "0.0.0.0" || shown == "[::]"))
          shown = family == AF_INET6 ? "[" + t + "]" : t;
      }
      ::freeifaddrs(list);
    }
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  process::open_standard_streams();  // before anything else takes descriptor 0, 1 or 2
  // A file-size limit (ulimit -f) must end in a failed write that we report, not a killed program.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  const web::WebCommandLine cmd = web::parse_web_command_line(argc, argv);
  switch (cmd.action) {
    case web::WebCommandLine::Action::help:
      print(stdout, std::string(web::web_usage_text()));
      return 0;
    case web::WebCommandLine::Action::version:
      print(stdout, "dtcweb " DTCVIEW_VERSION "\n");
      return 0;
    case web::WebCommandLine::Action::usage_error:
      print(stderr, process::usage_error_text("dtcweb", cmd.error));
      return process::kExitUsage;
    case web::WebCommandLine::Action::run:
      break;
  }
  process::use_language_asked(cmd.options.lang);
  const web::WebOptions& o = cmd.options;
  if (const std::string why = web::DriveLog::check_folder(o.dir); !why.empty()) {
    print(stderr, "dtcweb: cannot read the folder '" + o.dir + "': " + why + "\n");
    return 1;
  }
  if (const std::string note = files::case_choice_note(o.dir, drive::kLogFileName); !note.empty()) {
    print(stderr, "dtcweb: " + note + "\n");
  }
  drive::FolderWatch watch;
  if (std::string why = watch.open(o.dir); !why.empty() || !watch.watching()) {
    if (why.empty()) why = watch.retry();
    print(stderr, "dtcweb: cannot watch '" + o.dir + "': " + why + "\n");
    return 1;
  }
  web::ServerSetup setup;
  setup.listen = o.listen;
  std::string shown;
  setup.rules.host_names = host_names(o.listen, shown);
  if (!is_loopback(o.listen)) {
    const web::TokenResult t = web::load_or_make_token(web::state_folder());
    if (t.token.empty()) {
      print(stderr, "dtcweb: " + t.error + "\n");
      return 1;
    }
    setup.rules.token = t.token;
  }
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  const bool loopback = is_loopback(o.listen);
  const std::string dir_word = o.dir == "." ? "" : " " + o.dir;
  setup.on_listening = [shown, terminal, loopback, dir_word,
                        token = setup.rules.token](std::uint16_t port) {
    std::string url = "http://" + shown + ":" + std::to_string(port) + "/";
    if (!token.empty()) url += "?token=" + token;
    print(stdout, url + "\n");
    if (!terminal) return;
    // A phone cannot reach a loopback address: a code of it would only mislead.
    if (loopback) {
      print(stdout,
            "This address works on this machine only: no phone can open it. For a phone on\n"
            "the same network, listen on every network of this machine:\n"
            "  dtcweb --listen 0.0.0.0:" +
                std::to_string(port) + dir_word +
                "\n"
                "The address it prints then carries the access token (?token=..., made at the\n"
                "first start and kept in the state folder), and a QR code of it follows for\n"
                "the phone's camera.\n");
      return;
    }
    print(stdout, web::qr_text(url));
  };
  setup.log = [](const std::string& line) { print(stderr, "dtcweb: " + line + "\n"); };
  setup.clear_socket = o.clear_socket ? *o.clear_socket
                                      : web::default_clear_socket(std::getenv("XDG_RUNTIME_DIR"));
  web::DriveLog drive(o.dir);
  drive.refresh();
  drive.settle();
  const std::string why = web::serve(drive, watch, std::move(setup));
  // The pictures' font caches live as long as the process; given back, a leak checker sees
  // only what is ours.
  cairo_debug_reset_static_data();
  FcFini();
  if (!why.empty()) {
    print(stderr, "dtcweb: " + why + "\n");
    return 1;
  }
  return 0;
}
