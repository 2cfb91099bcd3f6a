#pragma once
// libcurl, loaded when it is first needed rather than when the program starts: most commands never
// parse an address or reach the network, and loading libcurl with the thirty-odd libraries it
// needs costs every process several milliseconds at start.

#include <curl/curl.h>

#include <string>

#include "orvane/base/error.hpp"

namespace orvane::host_services {

// The libcurl functions this program calls.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_version_info) version_info;
  decltype(&::curl_free) free;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
};

// The loaded library, the same for the whole process; nullptr when it cannot be loaded, and then
// `curl_library_failure` says why.
const CurlLibrary* curl_library();
const base::Error& curl_library_failure();

}  // namespace orvane::host_services
