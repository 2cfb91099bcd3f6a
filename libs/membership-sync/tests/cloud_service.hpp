#pragma once
// A local cloud sync service for the engine's tests: the cloud repository of one account behind
// the HTTPS test server on 127.0.0.1 (its own certificate authority), answering only requests
// that carry the account's token. A git command of the service that fails fails the test.

#include <string>

#include <gtest/gtest.h>

#include "cloud_repository.hpp"
#include "orvane/host-services/testing/https_test_server.hpp"

namespace orvane::membership_sync::testing {

using host_services::testing::HttpRequest;
using host_services::testing::HttpResponse;

class CloudService : public CloudRepository {
public:
  CloudService(std::string account_id, std::string token)
      : CloudRepository(std::move(account_id), [](const std::string& error) { ADD_FAILURE() << error; }),
        token_(std::move(token)) {
    server_.set_handler([this](const HttpRequest& request) { return answer(request); });
  }

  std::string origin() const { return server_.origin(); }
  const std::string& ca_pem() const { return server_.ca_pem(); }
  std::string git_uri() const { return origin() + git_path(); }

private:
  HttpResponse answer(const HttpRequest& request) {
    if (request.header("authorization") != "Bearer " + token_)
      return HttpResponse::json(401, R"({"code":"device_session_rejected"})");
    return serve(request, origin());
  }

  std::string token_;
  host_services::testing::HttpsTestServer server_;  // last: stops serving before the rest goes
};

}  // namespace orvane::membership_sync::testing
