#pragma once
// A certificate authority and one server certificate it signed, made in memory for a test server.

#include <string>

namespace orvane::host_services::testing {

struct TestCertificates {
  std::string ca_pem;
  std::string leaf_pem;
  std::string leaf_key_pem;
};

// A fresh P-256 authority and a leaf for "127.0.0.1" and "localhost", valid from a day ago for a
// year. Aborts the test program when OpenSSL fails (nothing a test could do about it).
TestCertificates make_test_certificates();

}  // namespace orvane::host_services::testing
