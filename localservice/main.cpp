// morvink-local-service: the application's web service for one machine.
//
//   morvink-local-service [MUSIC_FOLDER] [--state FILE] [--port N]
//
// The catalogue is the music folder's songs (default $MORVINK_MUSIC, else
// ~/Music); the accounts, sign-ins and libraries live in FILE (default
// localservice.sqlite in the application's data folder). It listens on
// 127.0.0.1:N (a port of its own choosing without --port, or when N is
// taken, which it says on standard error). A fixed port keeps the addresses
// the application saved (covers of a queue, a download) good over restarts.
// Prints "PORT N" once it listens, then a line saying what it serves, then
// one line for every sign-in code asked for; serves until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "config/app_config.hpp"
#include "localservice/local_service.hpp"
#include "platform/core/paths.hpp"

using namespace morvink;

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread starts

  std::string music, state;
  long port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    char* end = nullptr;
    if (arg == "--state" && i + 1 < argc) {
      state = argv[++i];
    } else if (arg == "--port" && i + 1 < argc && (port = std::strtol(argv[i + 1], &end, 10), *end == 0) && port > 0 &&
               port < 65536) {
      ++i;
    } else if (arg == "--help" || arg.starts_with("-")) {
      std::fprintf(stderr, "usage: morvink-local-service [MUSIC_FOLDER] [--state FILE] [--port N]\n");
      return arg == "--help" ? 0 : 2;
    } else {
      music = arg;
    }
  }
  if (music.empty()) {
    const char* given = std::getenv("MORVINK_MUSIC");
    const char* home = std::getenv("HOME");
    music = given && *given ? given : std::string(home ? home : "") + "/Music";
  }
  if (state.empty()) {
    auto paths = AppPaths::from_environment(config::kIdentifier);
    if (!paths) {
      std::fprintf(stderr, "local service: %s\n", paths.error().c_str());
      return 1;
    }
    state = (paths->data / "localservice.sqlite").string();
  }
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(state).parent_path(), ec);

  auto catalog = localservice::FolderCatalog::scan(music);
  if (!catalog) {
    std::fprintf(stderr, "local service: cannot read the music folder %s: %s\n", music.c_str(),
                 catalog.error().c_str());
    catalog = localservice::FolderCatalog();
  }
  const auto print = [](const std::string& line) {
    std::printf("[local service] %s\n", line.c_str());
    std::fflush(stdout);
  };
  const auto folder = *catalog;
  auto service = localservice::LocalService::start(std::move(*catalog), state, print, static_cast<uint16_t>(port));
  if (!service && port) {
    std::fprintf(stderr, "local service: %s; listening on another port\n", service.error().c_str());
    service = localservice::LocalService::start(folder, state, print);
  }
  if (!service) {
    std::fprintf(stderr, "local service: %s\n", service.error().c_str());
    return 1;
  }
  const auto& c = (*service)->catalog();
  std::printf("PORT %s\n", (*service)->url().substr((*service)->url().rfind(':') + 1).c_str());
  std::printf("[local service] %s: %zu songs, %zu albums from %s; state in %s\n", (*service)->url().c_str(),
              c.songs().size(), c.albums().size(), music.c_str(), state.c_str());
  std::fflush(stdout);
  // The server keeps every request it saw; they are of no use here.
  const timespec minute{60, 0};
  for (;;) {
    if (sigtimedwait(&stop, nullptr, &minute) >= 0) return 0;
    (*service)->forget_requests();
  }
}
