#pragma once
// How far this process's resident memory rose above where it stood when the measurement began: the
// kernel's high-water mark (VmHWM) is reset first (clear_refs 5), so each measurement sees its own peak.
// What the allocator kept of earlier work is handed back first (malloc_trim), so a later measurement
// is not hidden in pages an earlier one left resident.

#include <malloc.h>

#include <fstream>
#include <string>

namespace orvane::bench {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when it cannot be read.
inline double status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
  return 0;
}

class PeakMemoryGrowth {
public:
  PeakMemoryGrowth() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    baseline_kib_ = status_kib("VmRSS");
  }
  double mib() const { return (status_kib("VmHWM") - baseline_kib_) / 1024.0; }

private:
  double baseline_kib_ = 0;
};

}  // namespace orvane::bench
