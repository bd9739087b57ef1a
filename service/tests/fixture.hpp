// A local API over a real library file and the service stand-in on loopback.
#pragma once

#include <memory>
#include <string>

#include "library/library.hpp"
#include "library/records.hpp"
#include "platform/core/ipc.hpp"
#include "platform/http/http.hpp"
#include "platform/testing/service_standin/standin.hpp"
#include "platform/testing/temp_dir.hpp"
#include "service/api.hpp"

namespace morvink::service::testing {

struct ApiFixture {
  morvink::testing::TempDir dir;
  std::shared_ptr<library::Library> lib;
  NullEventSink events;
  http::Client client{http::ClientOptions{.redirect = http::never_follow(), .stall_limit = std::chrono::seconds(1)}};
  std::shared_ptr<ApiContext> ctx;
  std::vector<std::string> logged;
  std::mutex log_mutex;
  // Last: it stops first, so fills blocked on it end before the executor joins.
  morvink::testing::ServiceStandin standin;

  ApiFixture() {
    AppPaths paths{dir.path() / "data", dir.path() / "cache"};
    lib = library::open_library(paths).value();
    ctx = make_api_context(lib, ServiceEndpoint{&client, standin.url()});
    ctx->times.wait_limit = std::chrono::milliseconds(1500);
    // The callback captures this, so the fixture must outlive its use. The lock lets lines arrive
    // from several threads.
    ctx->log = [this](const std::string& line) {
      std::lock_guard<std::mutex> g(log_mutex);
      logged.push_back(line);
    };
  }
  ~ApiFixture() { ctx.reset(); }

  void store(const std::string& id, const std::string& record_json) {
    const Status stored = library::store_analysis(*lib, events, id, json::parse(record_json).value(), 2);
    EXPECT_TRUE(stored.ok()) << stored.error();
  }

  // The path must begin with a slash, as it is appended directly to the host name.
  ApiAnswer ask(std::string method, std::string path_and_query, ApiHeaders headers = {}, std::string body = "") {
    return handle_api_request_blocking(ctx, ApiRequest{std::move(method), "morvink-api://localhost" + path_and_query,
                                                       std::move(headers), std::move(body)});
  }
};

// The fallback lets a test tell a missing header from an empty one.
inline std::string header_or(const ApiAnswer& a, std::string_view name, std::string fallback = "<none>") {
  const std::string* v = a.header(name);
  return v ? *v : fallback;
}

}  // namespace morvink::service::testing
