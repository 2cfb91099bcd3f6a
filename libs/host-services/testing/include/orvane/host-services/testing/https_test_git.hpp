#pragma once
// The git that tests run against the HTTPS test server. git's HTTPS client reads every certificate
// of the system's trust directory at each start: a tenth of a second per fetch or push, nearly half
// of a sync test's CPU. The test server's authority reaches git through `http.sslCAInfo` anyway, so
// this is the system's git with an empty trust directory: a small script in a folder of the test
// process's own, made on first use and removed when the process ends.

#include <filesystem>

namespace orvane::host_services::testing {

const std::filesystem::path& https_test_git();

}  // namespace orvane::host_services::testing
