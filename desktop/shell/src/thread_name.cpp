/*
 * Names the calling thread, cut to Linux's limit of 15 bytes: "git-startup-events" becomes
 * "git-startup-eve".
 */
#include "orvane/desktop/thread_name.hpp"

#include <pthread.h>

namespace orvane::desktop {

std::string thread_name_for(std::string_view name) { return std::string(name.substr(0, 15)); }

void name_this_thread(std::string_view name) {
  (void)::pthread_setname_np(::pthread_self(), thread_name_for(name).c_str());
}

}  // namespace orvane::desktop
