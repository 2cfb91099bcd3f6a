#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "orvane/base/url_credentials.hpp"

namespace {

using orvane::base::without_url_credentials;

// Only the user and password go; the rest of the text, URLs without credentials included, stays.
TEST(UrlCredentials, TheUserAndPasswordOfEveryUrlAreReplaced) {
  struct Case {
    std::string_view text;
    std::string_view kept;
  };
  const Case cases[] = {
      {"https://user:TOKEN@github.com/owner/repo", "https://***@github.com/owner/repo"},
      {"https://TOKEN@github.com/owner/repo.git", "https://***@github.com/owner/repo.git"},
      {"https://user:p@ss@host.test", "https://***@host.test"},
      {"https://user:TOKEN@host.test?x=1", "https://***@host.test?x=1"},
      {"fetch failed: \"https://a:b@host/x\" and ssh://git@host/y", "fetch failed: \"https://***@host/x\" and ssh://***@host/y"},
      {"git+ssh://me:secret@host:22/r", "git+ssh://***@host:22/r"},
      {"https://github.com/owner/repo", "https://github.com/owner/repo"},
      {"git@github.com:owner/repo.git", "git@github.com:owner/repo.git"},
      {"https://host/path/user@example", "https://host/path/user@example"},
      {"mail me@host.test or see ://x@y", "mail me@host.test or see ://x@y"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(without_url_credentials(c.text), c.kept) << c.text;
  }
}

}  // namespace
