#pragma once
// Names the calling thread; the system keeps at most 15 bytes, so longer names are cut there.

#include <string>
#include <string_view>

namespace orvane::desktop {

std::string thread_name_for(std::string_view name);
void name_this_thread(std::string_view name);

}  // namespace orvane::desktop
