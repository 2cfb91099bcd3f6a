#pragma once
// Whether the caller of a git read has asked it to stop.

#include <atomic>

#include "orvane/host-services/host_process.hpp"

namespace orvane::source_providers::detail {

inline bool cancelled(const host_services::CancelFlag& cancel) {
  return cancel && cancel->load(std::memory_order_acquire);
}

}  // namespace orvane::source_providers::detail
