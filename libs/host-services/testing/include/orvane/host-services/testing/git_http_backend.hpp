#pragma once
// git's smart HTTP protocol for the test HTTPS server: the real `git http-backend` runs as a CGI
// program over the bare repositories below a project root on a local path. The request body
// (already de-chunked by the server) is its standard input and its CGI answer becomes the
// response. Pushes are allowed; the repositories' own hooks run.
//
//   server.set_handler([&](const HttpRequest& request) { return git_http_backend(request, root); });

#include <filesystem>

#include "orvane/host-services/testing/https_test_server.hpp"

namespace orvane::host_services::testing {

HttpResponse git_http_backend(const HttpRequest& request, const std::filesystem::path& project_root,
                              const std::filesystem::path& git_program = "/usr/bin/git");

}  // namespace orvane::host_services::testing
