#pragma once
// The HTTP side of dtcweb: one event thread, one event loop (Boost.Asio), Boost.Beast for the
// requests. It sleeps until a connection, a request byte, a write's end, a change in the log
// folder (inotify), a finished answer of the pool, a signal or one of the few deadlines it has
// set; there is no tick. A run's picture, a moment and the pieces of a download are made by the
// answer pool's threads (answer_pool.h), so that nothing of them delays the live report.
//
// Each connection is a session: read a request's header within a time limit, let the request
// rules decide, answer, and either wait for the next request or, for /events, stay as an event
// stream that gets every new record, run and recorder change. Downloads are sent in pieces as
// they are read from the log. The limits (connections in all and per peer, header size, time
// to send a request, write time, queued bytes per stream, keep-alive on streams,
// TCP_USER_TIMEOUT) sit as named constants beside the session code. What is refused is logged
// once per kind and peer, not per request.
//
// Beast is slow to compile, so it lives in http_server.cpp alone.

#include <cstdint>
#include <functional>
#include <string>

#include "web/drive_log.h"
#include "drive/folder_watch.h"
#include "web/request_rules.h"
#include "web/web_options.h"

namespace web {

struct ServerSetup {
  ListenAddress listen;
  AccessRules rules;  // rules.port is filled in once the port is bound
  // Called once the server listens, with the port it got (for port 0).
  std::function<void(std::uint16_t port)> on_listening;
  // Lines for standard error (refusals, once each).
  std::function<void(const std::string& line)> log;
  // The recorder's clear socket (web/clear_answers.h); "" when none is known.
  std::string clear_socket;
};

// Serves until SIGTERM or SIGINT; returns "" then, or the reason it could not start (the
// address cannot be taken).
std::string serve(DriveLog& drive, drive::FolderWatch& watch, ServerSetup setup);

}  // namespace web
