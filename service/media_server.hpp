// The local API on a loopback address of the application's own, for the web
// view's media elements.
//
// WebKitGTK's media layer loads only http(s), blob, data and file addresses,
// never the `morvink-api` scheme, and it takes a short range answer for the
// whole song. So the shell's page script points media elements here (the
// same path after the address below), and a song's GET ("/api/mp3/...", from
// its requested start, or from 0 without a range) is answered by one stream
// that runs to the song's end and is sent as the bytes arrive: from a
// finished download's file, or from the song cache, whose fill it follows;
// a point more than 768 KiB beyond the bytes held is fetched directly from
// the service, from there on. Every other request gets the scheme's own
// answer (`handle_api_request`): the same local answers and forwarding.
//
// Only this application's page can use it: it listens on 127.0.0.1 alone,
// every request's path must begin with a per-launch secret of 256 random
// bits ("/SECRET/api/..."; anything else is answered 404 and closed), the
// scheme's `origin` rule holds (a foreign origin: 403 "origin not allowed")
// and its cross-origin headers are added. The shell hands base() to the top
// frame of the application's own page only. Nothing here logs, and nothing
// else may log base() or a request's address.
//
// One request a connection ("connection: close"), each on a job of the
// context's executor; at most 64 connections at once (more are closed
// unanswered). A stream that waits for bytes gives up after the context's
// wait limit without progress, and ends the answer early. [any] thread for
// every method; stop() closes the listener and every connection, so every
// stream ends at its next send or wait.
#pragma once

#include <memory>
#include <string>

#include "platform/core/result.hpp"
#include "service/api_types.hpp"

namespace morvink::service {

class MediaServer {
 public:
  // Listens on 127.0.0.1 at a free port; the error text says why not.
  static Result<std::unique_ptr<MediaServer>> start(std::shared_ptr<const ApiContext> ctx);
  ~MediaServer();  // stop()
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:PORT/SECRET/": the scheme's "morvink-api://localhost/"
  // for media. Secret: never log it.
  const std::string& base() const;
  void stop();
  // Connections open now (for tests).
  size_t connections() const;

  struct Impl;

 private:
  explicit MediaServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;  // shared with the connections' jobs
};

}  // namespace morvink::service
