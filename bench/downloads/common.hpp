// What the downloads benchmarks share: the process's own figures from
// /proc/self/status and a queue in a scratch folder against a service.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "service/downloads/queue.hpp"

// status_kib("VmRSS:") is the resident size, "VmHWM:" its high-water mark,
// both in KiB; -1 when the line is missing.
inline long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

// A queue with its data in `dir`, its events to `sink`, reaching the service
// at `base` through `client`; no taskbar, notification or cover probe.
inline morvink::service::DownloadsPtr bench_queue(const std::filesystem::path& dir, morvink::http::Client& client,
                                                  morvink::EventSink& sink, const std::string& base) {
  morvink::service::DownloadsHost host;
  host.paths = morvink::AppPaths{dir / "data", dir / "cache"};
  host.events = &sink;
  host.service = morvink::service::ServiceEndpoint{&client, base};
  return std::make_shared<morvink::service::Downloads>(std::move(host));
}
