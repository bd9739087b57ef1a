// The shared client's rules over HTTPS: the stand-in in TLS mode with a
// certificate authority made at test time, host names pinned to loopback,
// verification on.
#include <gtest/gtest.h>

#include "platform/testing/service_standin/standin.hpp"
#include "service/client.hpp"

namespace morvink::service {
namespace {

using morvink::testing::Fault;
using morvink::testing::ServiceStandin;
using morvink::testing::TestCa;

constexpr const char* kDomain = "svc.test";

http::ClientOptions pinned_options(const std::string& ca_file, uint16_t port) {
  http::ClientOptions o;
  // The decision is left to allow_redirect_within, which gets the new target and the chain so far.
  // It can therefore limit both where a redirect leads and how many are followed.
  o.redirect = [](const std::string& target, const std::vector<std::string>& chain) {
    return allow_redirect_within(kDomain, target, chain);
  };
  o.stall_limit = std::chrono::seconds(5);
  o.ca_file = ca_file;
  // evilsvc.test is pinned and reachable too, so when a redirect to it is refused, the rule did it
  // and not a failed lookup. The name ends in "svc.test" without a dot before it, which a plain
  // suffix comparison would accept.
  for (const char* host : {"svc.test", "cdn.svc.test", "evilsvc.test"})
    o.resolve.push_back(std::string(host) + ":" + std::to_string(port) + ":127.0.0.1");
  return o;
}

struct TlsFixture {
  TestCa ca{{"svc.test", "*.svc.test", "evilsvc.test"}};
  ServiceStandin standin{ca.server()};
  http::Client client{pinned_options(ca.ca_file(), standin.server().port())};
  // The change from a to b at 700 makes offsets visible: from 500 the body must hold 200 a's and
  // then 800 b's.
  std::string song = std::string(700, 'a') + std::string(800, 'b');

  TlsFixture() { standin.add_song("s", song); }

  std::string origin(const char* host = kDomain) {
    return "https://" + std::string(host) + ":" + std::to_string(standin.server().port());
  }
  // The endpoint points at the fixture's own client, so it must not outlive the fixture.
  ServiceEndpoint at() { return {&client, origin()}; }
  void redirect(const std::string& from, const std::string& to) {
    Fault f;
    f.redirect = to;
    standin.set_fault(from, f);
  }
  size_t hits(const std::string& path, const std::string& host) {
    size_t n = 0;
    for (const auto& r : standin.requests_for(path))
      if (r.header("host") == host + ":" + std::to_string(standin.server().port())) ++n;
    return n;
  }
};

TEST(ServiceClientTls, RangesAndStatusesOverHttps) {
  TlsFixture f;
  EXPECT_TRUE(f.standin.server().tls());
  // Offset 0 goes out without a Range header and expects 200; offset 500 sends "bytes=500-" and
  // expects 206.
  struct Case {
    uint64_t offset;
    int status;
    size_t from;
  } cases[] = {{0, 200, 0}, {500, 206, 500}};
  for (const auto& c : cases) {
    auto r = fetch_service_audio_from("/api/mp3/s", c.offset, f.at());
    ASSERT_TRUE(r) << c.offset << ": " << r.error();
    EXPECT_EQ(r->status(), c.status) << c.offset;
    EXPECT_EQ(r->read_all().value(), f.song.substr(c.from)) << c.offset;
  }
  auto got = f.standin.requests_for("/api/mp3/s");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0].header("range"));
  EXPECT_EQ(got[1].header("range"), "bytes=500-");

  Fault odd;
  // No standard reason phrase belongs to 599, so the error text has to supply its own.
  odd.status = 599;
  f.standin.set_fault("/api/mp3/odd", odd);
  auto r = fetch_service_audio("/api/mp3/odd", f.at());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "audio 599 <unknown status code>");
}

TEST(ServiceClientTls, RedirectsOverTheWire) {
  TlsFixture f;
  const std::string port = std::to_string(f.standin.server().port());
  f.redirect("/api/mp3/sub", f.origin("cdn.svc.test") + "/api/mp3/s");
  f.redirect("/api/mp3/look", f.origin("evilsvc.test") + "/api/mp3/s");
  f.redirect("/api/mp3/plain", "http://svc.test:" + port + "/api/mp3/s");
  // Chains of four and five redirects ending at the song.
  for (int i = 1; i <= 5; ++i) {
    // /four1 passes four2, four3 and four4 and reaches the song on its fourth redirect; /five1
    // would need a fifth. Nothing leads to /four5, so it has no effect.
    f.redirect("/four" + std::to_string(i), f.origin() + (i < 4 ? "/four" + std::to_string(i + 1) : "/api/mp3/s"));
    f.redirect("/five" + std::to_string(i), f.origin() + (i < 5 ? "/five" + std::to_string(i + 1) : "/api/mp3/s"));
  }

  auto sub = fetch_service_audio("/api/mp3/sub", f.at());
  ASSERT_TRUE(sub) << sub.error();
  EXPECT_EQ(sub->read_all().value(), f.song);
  EXPECT_EQ(f.hits("/api/mp3/s", "cdn.svc.test"), 1u);

  auto four = fetch_service_audio("/four1", f.at());
  ASSERT_TRUE(four) << four.error();
  EXPECT_EQ(four->status(), 200);
  EXPECT_EQ(f.hits("/api/mp3/s", "svc.test"), 1u);

  // A refused redirect comes back as the 302 itself, reported as an error. One case fails on the
  // domain, one on plain http and one on length: /five5 is still asked, after four redirects, but
  // its own redirect is not followed.
  struct Case {
    const char* path;
    const char* last_asked;  // the last path the chain reached
  } refused[] = {{"/api/mp3/look", "/api/mp3/look"}, {"/api/mp3/plain", "/api/mp3/plain"}, {"/five1", "/five5"}};
  for (const auto& c : refused) {
    auto r = fetch_service_audio(c.path, f.at());
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), "audio 302 Found") << c.path;
    EXPECT_EQ(f.standin.requests_for(c.last_asked).size(), 1u) << c.path;
  }
  EXPECT_EQ(f.hits("/api/mp3/s", "evilsvc.test"), 0u);
  EXPECT_EQ(f.standin.requests_for("/api/mp3/s").size(), 2u);  // the subdomain's and the four-step chain's
}

// Both authorities certify the same name, so the issuer is the difference under test.
TEST(ServiceClientTls, CertificateFromAnotherAuthorityFails) {
  TestCa trusted{{"svc.test"}};
  TestCa other{{"svc.test"}};
  ServiceStandin rogue{other.server()};
  rogue.add_song("s", "bytes");
  http::Client client{pinned_options(trusted.ca_file(), rogue.server().port())};
  auto r = fetch_service_audio("/api/mp3/s", {&client, "https://svc.test:" + std::to_string(rogue.server().port())});
  ASSERT_FALSE(r);
  // Errors made from an HTTP status start with "audio". This one must not, because the handshake
  // fails before any request is sent, and the empty log below agrees.
  EXPECT_FALSE(r.error().starts_with("audio")) << r.error();
  EXPECT_TRUE(rogue.requests().empty());

  // The same server is reached once its own authority is trusted.
  http::Client trusting{pinned_options(other.ca_file(), rogue.server().port())};
  auto ok = fetch_service_audio("/api/mp3/s", {&trusting, "https://svc.test:" + std::to_string(rogue.server().port())});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->read_all().value(), "bytes");
}

}  // namespace
}  // namespace morvink::service
