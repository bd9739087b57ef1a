/*
 * Checks how a base address is chosen from a default and an optional override, using a table of
 * values with the switch that admits them, and then the shape of the addresses really in use.
 */
#include "platform/http/endpoints.hpp"

#include <gtest/gtest.h>

using namespace morvink::http;

TEST(Endpoints, OverrideRules) {
  struct Case {
    const char* value;
    bool allowed;
    std::string want;
  } cases[] = {
      {nullptr, true, "https://dl.morvink.app"},
      {"", true, "https://dl.morvink.app"},
      {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080//", true, "http://127.0.0.1:8080"},
      {"https://mirror.test/base/", true, "https://mirror.test/base"},
      {"http://127.0.0.1:8080", false, "https://dl.morvink.app"},  // release builds ignore the environment
      {"ftp://127.0.0.1", true, "https://dl.morvink.app"},
      {"127.0.0.1:8080", true, "https://dl.morvink.app"},
  };
  // A null value means the variable is unset, so the failure message swaps in a text: a null char
  // pointer must not be streamed.
  for (const auto& c : cases)
    EXPECT_EQ(resolve_base_url(kDefaultDownloadUrl, c.value, c.allowed, kDownloadUrlVariable), c.want)
        << (c.value ? c.value : "(unset)") << " allowed=" << c.allowed;
}

TEST(Endpoints, DefaultsHaveNoTrailingSlash) {
  EXPECT_TRUE(endpoint_overrides_allowed());  // the tests are built as a test build
  for (const std::string& url : {service_base_url(), download_base_url()}) {
    // back() on an empty string is undefined, so this must stop the test.
    ASSERT_FALSE(url.empty());
    EXPECT_NE(url.back(), '/');
    EXPECT_TRUE(url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) << url;
  }
}
