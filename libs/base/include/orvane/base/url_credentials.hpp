#pragma once
// A user name and password written into a URL ("https://user:TOKEN@host/...") are a credential:
// they never leave the process or reach a file in a message. Every text that carries what a user
// typed or a program answered is passed through `without_url_credentials` before it is printed,
// stored or put in a failure's detail.

#include <string>
#include <string_view>

namespace orvane::base {

// What stands in for a URL's user and password.
inline constexpr std::string_view redacted_url_credentials = "***";

// `text` with the user and password of every URL in it ("scheme://user:password@host") replaced by
// "***" ("scheme://***@host"); the rest of the text is kept byte for byte. A text without a URL
// that carries credentials comes back unchanged.
std::string without_url_credentials(std::string_view text);

}  // namespace orvane::base
