#include <gtest/gtest.h>

#include "orvane/host-services/url.hpp"

namespace orvane::host_services {
namespace {

TEST(Url, ParsesTheWayBrowsersWriteAddresses) {
  struct Case {
    std::string input;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"HTTPS://Example.COM:443/a/./b/../c?x=1#f", "https://example.com/a/c?x=1#f"},
           {"https://example.com", "https://example.com/"},
           {"http://example.com:80/", "http://example.com/"},
           {"https://example.com:8443", "https://example.com:8443/"},
           {"https://example.com/?", "https://example.com/?"},
           {"https://example.com/#", "https://example.com/#"},
           {"https://ex%41mple.com/", "https://example.com/"},
           {"https://example.com/caf\xc3\xa9", "https://example.com/caf%C3%A9"},
           {"https://user:pw@example.com/", "https://user:pw@example.com/"},
           {"https://127.0.0.1:9/", "https://127.0.0.1:9/"},
       }) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << url.error().message();
    EXPECT_EQ(url->text(), c.text);
  }
}

TEST(Url, RefusesWhatIsNotAnAbsoluteHttpAddress) {
  for (std::string input : {"ftp://example.com/", "mailto:someone@example.com", "example.com/path", "https://",
                            "https://exa mple.com/", "https://example.com/\t", "https://ex\xc3\xa4mple.com/",
                            "https://ex%C3%A4mple.com/", "", "/relative"}) {
    SCOPED_TRACE(input);
    auto url = Url::parse(input);
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error().code(), url_invalid_code);
  }
}

TEST(Url, KeepsItsPartsApart) {
  auto url = Url::parse("https://user:secret@Example.com:8443/a%20b?q=1&r#top");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->username(), "user");
  EXPECT_EQ(url->password(), "secret");
  EXPECT_EQ(url->path(), "/a%20b");
  EXPECT_EQ(url->query(), "q=1&r");
  EXPECT_EQ(url->fragment(), "top");
  EXPECT_EQ(url->origin(), "https://example.com:8443");

  auto bare = Url::parse("https://example.com");
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->port().has_value());
  EXPECT_FALSE(bare->query().has_value());
  EXPECT_FALSE(bare->fragment().has_value());
  EXPECT_FALSE(bare->password().has_value());
}

TEST(Url, ResolvesReferences) {
  auto base = Url::parse("https://example.com:8443/a/b?old=1#frag");
  ASSERT_TRUE(base.has_value());
  struct Case {
    std::string reference;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"zh-CN/account/", "https://example.com:8443/a/zh-CN/account/"},
           {"/device-auth/start", "https://example.com:8443/device-auth/start"},
           {"../../../x", "https://example.com:8443/x"},
           {"?q=1", "https://example.com:8443/a/b?q=1"},
           {"//other.org/x", "https://other.org/x"},
           {"https://else.org", "https://else.org/"},
       }) {
    SCOPED_TRACE(c.reference);
    auto resolved = base->resolve(c.reference);
    ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
    EXPECT_EQ(resolved->text(), c.text);
  }
  EXPECT_FALSE(base->resolve("a b").has_value());
  EXPECT_FALSE(base->resolve("ftp://example.com/").has_value());
}

TEST(Url, FormUrlencodedPairsRoundTrip) {
  EXPECT_EQ(form_urlencode("a b&c=d*-._~/\xc3\xa9"), "a+b%26c%3Dd*-._%7E%2F%C3%A9");

  auto url = Url::parse("https://example.com/device");
  ASSERT_TRUE(url.has_value());
  url->append_query_pair("request", "a b");
  url->append_query_pair("user_code", "X&Y");
  EXPECT_EQ(url->text(), "https://example.com/device?request=a+b&user_code=X%26Y");

  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(form_urlencoded_pairs("request=a+b&user_code=X%26Y"), (Pairs{{"request", "a b"}, {"user_code", "X&Y"}}));
  EXPECT_EQ(form_urlencoded_pairs("flag&&empty=&%zz=%4"), (Pairs{{"flag", ""}, {"empty", ""}, {"%zz", "%4"}}));
  EXPECT_EQ(form_urlencoded_pairs(""), Pairs{});
}

}  // namespace
}  // namespace orvane::host_services
