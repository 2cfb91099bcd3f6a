/*
 * Builds a throwaway authority and a server certificate signed by it with OpenSSL, and returns
 * them as PEM text. Each certificate goes through the same steps: make_certificate fills the basic
 * fields, the caller sets the issuer name and adds the extensions, and signing comes last because
 * a later change would break the signature. The authority must be finished first, as the leaf
 * takes its issuer name and key identifier from it.
 */
#include "test_certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

namespace orvane::host_services::testing {
namespace {

// Unlike assert, this check stays in builds with NDEBUG.
void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "test certificates: %s failed\n", what);
    std::abort();
  }
}

// `value` uses the syntax of OpenSSL configuration files. Key identifiers are worked out from the
// certificates in the context, so the subject's public key must be set before this is called.
// X509_add_ext stores a copy, hence the free at the end.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr, "certificate extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// The issuer name and the signature are left to the caller, who also owns the result.
X509* make_certificate(EVP_PKEY* key, const char* common_name, long serial) {
  X509* certificate = X509_new();
  require(certificate != nullptr, "X509_new");
  // The field counts from zero, so 2 means version 3, which extensions need.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  // Starting a day back keeps the certificate valid for a clock that runs somewhat behind.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -86'400);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 365L * 86'400);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Orvane tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return certificate;
}

std::string certificate_pem(X509* certificate) {
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, certificate);
  char* data = nullptr;
  long length = BIO_get_mem_data(out, &data);
  // `data` points into the BIO's own memory, so the text is copied before the BIO is freed.
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(out);
  return pem;
}

std::string key_pem(EVP_PKEY* key) {
  BIO* out = BIO_new(BIO_s_mem());
  // No cipher is given, so the key is written unencrypted and loads without a passphrase.
  PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long length = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(out);
  return pem;
}

}  // namespace

TestCertificates make_test_certificates() {
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* leaf_key = EVP_EC_gen("P-256");
  require(ca_key != nullptr && leaf_key != nullptr, "key generation");

  X509* ca = make_certificate(ca_key, "Orvane test authority", 1);
  // Issuer and subject are the same name: the authority signs itself.
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Has to be there before the leaf's authority key identifier is made, which refers to it.
  add_extension(ca, ca, NID_subject_key_identifier, "hash");
  require(X509_sign(ca, ca_key, EVP_sha256()) > 0, "signing the authority");

  X509* leaf = make_certificate(leaf_key, "127.0.0.1", 2);
  X509_set_issuer_name(leaf, X509_get_subject_name(ca));
  add_extension(leaf, ca, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(leaf, ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(leaf, ca, NID_ext_key_usage, "serverAuth");
  // A client that connects by address compares it with IP entries, not DNS names, so both kinds
  // are listed.
  add_extension(leaf, ca, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  add_extension(leaf, ca, NID_authority_key_identifier, "keyid:always");
  require(X509_sign(leaf, ca_key, EVP_sha256()) > 0, "signing the leaf");

  // The authority's private key is not returned, so nothing more can be signed with it after this
  // call.
  TestCertificates certificates{certificate_pem(ca), certificate_pem(leaf), key_pem(leaf_key)};
  X509_free(leaf);
  X509_free(ca);
  EVP_PKEY_free(leaf_key);
  EVP_PKEY_free(ca_key);
  return certificates;
}

}  // namespace orvane::host_services::testing
