// The shared client's redirect rule and the song fetches.
#include <gtest/gtest.h>

#include "platform/testing/test_server.hpp"
#include "service/client.hpp"

namespace morvink::service {
namespace {

// A redirect may stay on the service's host or go to a subdomain, over https only. The host is
// compared without regard to case and apart from user and port, and a name that merely ends or
// begins with the service's ("evilsvc.example", "svc.example.evil") is another host.
TEST(ServiceClient, RedirectRule) {
  const std::vector<std::string> one{"https://svc.example/a"};
  struct Case {
    const char* target;
    bool follow;
  } cases[] = {
      {"https://svc.example/b", true},
      {"https://cdn.svc.example/b", true},
      {"https://SVC.example/b", true},
      {"https://user@svc.example:8443/b", true},
      {"http://svc.example/b", false},
      {"https://evilsvc.example/b", false},
      {"https://svc.example.evil/b", false},
      {"https://[::1]/b", false},
      {"https:///b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allow_redirect_within("svc.example", c.target, one), c.follow) << c.target;
  // The chain starts with the first address and grows by one per redirect, so the loop asks with 1
  // to 4 addresses and the refusal below comes at 5.
  std::vector<std::string> chain = one;
  for (int followed = 1; followed <= 4; ++followed) {
    EXPECT_TRUE(allow_redirect_within("svc.example", "https://svc.example/n", chain)) << followed;
    chain.emplace_back("https://svc.example/n");
  }
  EXPECT_FALSE(allow_redirect_within("svc.example", "https://svc.example/n", chain));  // the fifth
  EXPECT_EQ(service_domain("https://api.morvink.app"), "api.morvink.app");
}

// Covers both fetches: what they send, and the error text they make of an answer that is no
// success. Those texts matter beyond the log, since failure_status() reads the number back out of
// them.
TEST(ServiceClient, FetchStatusesAndOffsets) {
  morvink::testing::TestServer server;
  const std::string song(1000, 's');
  server.serve("/api/mp3/a", song);
  server.on("/api/mp3/moved", [&](const auto&) {
    morvink::testing::Reply r = morvink::testing::Reply::text(302, "");
    // An address outside the test server: were it followed, the error would no longer be that of
    // the 302.
    r.headers.emplace_back("Location", "http://127.0.0.1:1/elsewhere");
    return r;
  });
  server.on("/api/mp3/odd", [](const auto&) { return morvink::testing::Reply::text(599, ""); });
  http::Client client(http::ClientOptions{.redirect = http::never_follow()});
  const ServiceEndpoint at{&client, server.url()};

  auto whole = fetch_service_audio("/api/mp3/a", at);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->read_all().value(), song);
  auto from = fetch_service_audio_from("/api/mp3/a", 500, at);
  ASSERT_TRUE(from);
  EXPECT_EQ(from->status(), 206);
  EXPECT_EQ(from->read_all().value(), song.substr(500));
  auto got = server.requests_for("/api/mp3/a");
  ASSERT_EQ(got.size(), 2u);
  // The whole-song fetch must send no range at all, not "bytes=0-", so that a plain 200 comes
  // back.
  EXPECT_FALSE(got[0].header("range"));
  EXPECT_EQ(got[1].header("range"), "bytes=500-");

  // The reason words come from the status code; 599 has no registered name and shows the text for
  // an unknown one.
  struct Case {
    const char* path;
    const char* error;
  } cases[] = {{"/api/mp3/missing", "audio 404 Not Found"},
               {"/api/mp3/moved", "audio 302 Found"},
               {"/api/mp3/odd", "audio 599 <unknown status code>"}};
  for (const auto& c : cases) {
    auto r = fetch_service_audio(c.path, at);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error);
  }
  // A path with a blank and a line break cannot stand in a request line, so the fetch fails before
  // anything is sent, as the empty request list confirms.
  auto bad = fetch_service_audio("/api/mp3/a b\n", at);
  ASSERT_FALSE(bad);
  EXPECT_EQ(server.requests_for("/api/mp3/a b\n").size(), 0u);
}

}  // namespace
}  // namespace morvink::service
