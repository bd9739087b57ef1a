// morvink-service-standin: the service stand-in as a process of its own.
//
//   morvink-service-standin [--song ID:SECONDS[:HZ]]... [--track ID:NAME:ARTIST]...
//                           [--song-file ID:PATH]... [--analysis ID:JSON_PATH]...
//                           [--tls-cert PEM --tls-key PEM]
//
// --song-file serves a file's bytes as song ID; --analysis answers a file's
// JSON object as the analysis record of ID.
//
// Prints "PORT N" on standard output once it listens on 127.0.0.1:N, then
// serves until SIGTERM or SIGINT. Besides the service's paths it answers
//   GET  /__standin/requests   every request so far, one JSON object a line
//                              (method, target, headers, body)
//   POST /__standin/fault?path=P&status=S|stall=1|cut=N|nolength=1|ignorerange=1|burst=N&gap=MS
//                              |hold=MS[&method=M] (answers after MS, only requests of method M when given)
//                              (with status, a request body is answered as JSON)
//   POST /__standin/clear      forgets the recorded requests
//   POST /__standin/unfault?path=P   clears the fault of P
#include <signal.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing/service_standin/standin.hpp"

using namespace morvink::testing;

namespace {

std::string query_value(const std::string& query, const std::string& name) {
  size_t at = 0;
  while (at <= query.size()) {
    size_t amp = query.find('&', at);
    if (amp == std::string::npos) amp = query.size();
    std::string part = query.substr(at, amp - at);
    if (part.starts_with(name + "=")) return part.substr(name.size() + 1);
    at = amp + 1;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread starts

  TlsFiles tls;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--tls-cert") tls.cert_file = argv[i + 1];
    if (flag == "--tls-key") tls.key_file = argv[i + 1];
  }
  ServiceStandin standin(tls);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--song") {
      const size_t colon = value.find(':');
      const size_t pitch = value.find(':', colon + 1);
      const int hz = pitch == std::string::npos ? 440 : std::atoi(value.c_str() + pitch + 1);
      std::string bytes = make_song_with_ffmpeg(std::atof(value.substr(colon + 1).c_str()), hz);
      if (bytes.empty()) {
        std::fprintf(stderr, "standin: ffmpeg could not make %s\n", value.c_str());
        return 1;
      }
      standin.add_song(value.substr(0, colon), std::move(bytes));
    } else if (flag == "--song-file" || flag == "--analysis") {
      const size_t colon = value.find(':');
      std::ifstream in(value.substr(colon + 1), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      if (!in || colon == std::string::npos) {
        std::fprintf(stderr, "standin: cannot read %s\n", value.c_str());
        return 1;
      }
      if (flag == "--song-file")
        standin.add_song(value.substr(0, colon), bytes.str());
      else
        standin.add_analysis(value.substr(0, colon), bytes.str());
    } else if (flag == "--track") {
      const size_t a = value.find(':'), b = value.find(':', a + 1);
      standin.add_track({value.substr(0, a), value.substr(a + 1, b - a - 1), value.substr(b + 1)});
    }
  }
  TestServer& server = standin.server();
  server.on("/__standin/requests", [&server](const RecordedRequest&) {
    std::string out;
    for (const auto& r : server.requests()) {
      if (r.path.starts_with("/__standin/")) continue;
      out += "{\"method\":" + json_string(r.method) + ",\"target\":" + json_string(r.target) + ",\"headers\":[";
      for (size_t i = 0; i < r.headers.size(); ++i)
        out += (i ? ",[" : "[") + json_string(r.headers[i].first) + "," + json_string(r.headers[i].second) + "]";
      out += "],\"body\":" + json_string(r.body) + "}\n";
    }
    return Reply::text(200, out, "application/x-ndjson");
  });
  server.on("/__standin/clear", [&server](const RecordedRequest&) {
    server.clear_requests();
    return Reply::text(200, "");
  });
  server.on("/__standin/fault", [&standin](const RecordedRequest& r) {
    Fault f;
    const std::string path = query_value(r.query, "path");
    if (auto s = query_value(r.query, "status"); !s.empty()) f.status = std::atoi(s.c_str());
    f.body = r.body;
    f.stall = query_value(r.query, "stall") == "1";
    if (auto c = query_value(r.query, "cut"); !c.empty()) f.cut_after = std::strtoull(c.c_str(), nullptr, 10);
    f.no_length = query_value(r.query, "nolength") == "1";
    f.ignore_range = query_value(r.query, "ignorerange") == "1";
    if (auto b = query_value(r.query, "burst"); !b.empty()) f.burst_bytes = std::strtoull(b.c_str(), nullptr, 10);
    if (auto g = query_value(r.query, "gap"); !g.empty()) f.burst_gap = std::chrono::milliseconds(std::atoi(g.c_str()));
    if (auto h = query_value(r.query, "hold"); !h.empty()) f.hold = std::chrono::milliseconds(std::atoi(h.c_str()));
    f.hold_method = query_value(r.query, "method");
    standin.set_fault(path, f);
    return Reply::text(200, "");
  });
  server.on("/__standin/unfault", [&standin](const RecordedRequest& r) {
    standin.clear_fault(query_value(r.query, "path"));
    return Reply::text(200, "");
  });
  std::printf("PORT %u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
