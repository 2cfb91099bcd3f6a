#pragma once
// UUIDs in their lowercase hyphenated text form, from the kernel's random source.
// Version 7 ids begin with the Unix time in milliseconds, so they sort by creation time.

#include <string>
#include <string_view>

namespace orvane::base {

std::string uuid_v4();
std::string uuid_v7();

// True for the 36-character hyphenated form (any version, either letter case).
bool is_uuid(std::string_view text);

// Fills the buffer from getrandom, retrying interrupted reads; never fails (a kernel without
// getrandom is read through its random device).
void random_bytes(void* buffer, std::size_t length) noexcept;

}  // namespace orvane::base
