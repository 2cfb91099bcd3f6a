// The update manifest over a real HTTPS server on 127.0.0.1 whose authority only the test trusts.
#include <gtest/gtest.h>

#include "orvane/desktop/update_source.hpp"
#include "orvane/host-services/testing/https_test_server.hpp"

namespace orvane::desktop {
namespace {

using host_services::testing::HttpResponse;
using host_services::testing::HttpsTestServer;

// {"version": "<version>"} padded with spaces to exactly `size` bytes.
std::string manifest_of_size(std::string_view version, std::size_t size) {
  std::string text = R"({"version": ")" + std::string(version) + R"("})";
  // Trailing spaces are valid JSON, so only the size changes. For "1.4.0" the text is 20 bytes,
  // and 4096 takes 4076 spaces. The size must not be below the text's own length, as the unsigned
  // subtraction would wrap.
  text.append(size - text.size(), ' ');
  return text;
}

struct ManifestCase {
  const char* what;
  HttpResponse response;
  std::optional<std::string> version;  // nothing: the check fails
};

TEST(HttpUpdateSourceTest, ReadsOnlyASmallManifestWithATextVersion) {
  HttpResponse redirect = HttpResponse::text(301, "text/plain", "");
  // The helper takes no headers, so the target is added afterwards and the 301 is built outside
  // the table.
  redirect.headers.emplace_back("Location", "/elsewhere.json");
  // Each failing answer differs from a good one in the point under test: 4097 bytes is one over
  // the limit, and the 500 carries a valid manifest, so only its status can make it fail.
  const ManifestCase cases[] = {
      {"4096 bytes", HttpResponse::json(200, manifest_of_size("1.4.0", 4096)), "1.4.0"},
      {"4097 bytes", HttpResponse::json(200, manifest_of_size("1.4.0", 4097)), std::nullopt},
      {"a redirect is not followed", redirect, std::nullopt},
      {"a server error", HttpResponse::json(500, R"({"version": "1.4.0"})"), std::nullopt},
      {"further keys are ignored", HttpResponse::json(200, R"({"version": "2.0.0-beta.1", "notes": "x"})"),
       "2.0.0-beta.1"},
      {"a numeric version", HttpResponse::json(200, R"({"version": 2})"), std::nullopt},
      {"no version", HttpResponse::json(200, R"({"latest": "2.0.0"})"), std::nullopt},
      {"not JSON", HttpResponse::text(200, "text/html", "<html></html>"), std::nullopt},
      {"text after the object", HttpResponse::json(200, R"({"version": "1.4.0"} x)"), std::nullopt},
  };
  HttpsTestServer server;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    // One answer is queued right before one check, which keeps answers and cases paired on the
    // shared server.
    server.enqueue(test.response);
    HttpUpdateSource source(UpdateSourceOptions(manifest_url(server.origin()), server.ca_pem()));
    const auto latest = source.latest_version();
    if (test.version) {
      // A failed check must stop here, since the next line dereferences the result.
      ASSERT_TRUE(latest.has_value());
      EXPECT_EQ(*latest, *test.version);
    } else {
      EXPECT_FALSE(latest.has_value());
    }
  }
  // The options were given only the server's origin through manifest_url, so this pins the path
  // that it appends.
  EXPECT_EQ(server.requests().at(0).target, "/desktop/latest.json");
}

TEST(HttpUpdateSourceTest, UntrustedPlainOrUnreachableServersFail) {
  HttpsTestServer server;
  // Every request would get a valid manifest, so a failure below cannot be blamed on the answer's
  // content.
  server.set_handler([](const auto&) { return HttpResponse::json(200, R"({"version": "9.0.0"})"); });
  // The system's authorities do not know the test's.
  EXPECT_FALSE(HttpUpdateSource(UpdateSourceOptions(manifest_url(server.origin()))).latest_version().has_value());
  // HTTPS only.
  std::string plain = server.origin();
  plain.replace(0, 5, "http");
  EXPECT_FALSE(HttpUpdateSource(UpdateSourceOptions(manifest_url(plain), server.ca_pem()))
                   .latest_version()
                   .has_value());
  // Relies on nothing listening on port 1 of the loopback address.
  EXPECT_FALSE(HttpUpdateSource(UpdateSourceOptions("https://127.0.0.1:1/desktop/latest.json", server.ca_pem()))
                   .latest_version()
                   .has_value());
}

TEST(HttpUpdateSourceTest, TheCheckComparesTheManifestWithTheRunningVersion) {
  struct Case {
    const char* latest;
    // Against the running 1.2.0, 1.3.0-beta.1 is newer although a pre-release, while 1.2.0-rc.1
    // sorts before 1.2.0 and offers nothing. The leading v makes v1.3.0 no valid version, so the
    // check fails and no status is expected.
    std::optional<settings::UpdateStatus> status;
  } cases[] = {
      {"1.2.0", settings::UpdateStatus::UpToDate},
      {"1.3.0-beta.1", settings::UpdateStatus::UpdateAvailable},
      {"1.2.0-rc.1", settings::UpdateStatus::UpToDate},
      {"v1.3.0", std::nullopt},
  };
  HttpsTestServer server;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.latest);
    server.enqueue(HttpResponse::json(200, std::string(R"({"version": ")") + test.latest + "\"}"));
    HttpUpdateSource source(UpdateSourceOptions(manifest_url(server.origin()), server.ca_pem()));
    const auto checked = settings::check_updates("1.2.0", source);
    // Once both sides agree on having a value, testing checked alone is enough to dereference
    // both.
    ASSERT_EQ(checked.has_value(), test.status.has_value());
    if (checked) {
      EXPECT_EQ(checked->status, *test.status);
    }
  }
}

}  // namespace
}  // namespace orvane::desktop
