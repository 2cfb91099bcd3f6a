#include "orvane/host-services/testing/https_test_git.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace orvane::host_services::testing {
namespace {

namespace fs = std::filesystem;

class GitScript {
public:
  GitScript() {
    std::string pattern = (fs::temp_directory_path() / "orvane-test-git-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the test git's folder");
    folder_ = pattern;
    fs::create_directory(folder_ / "no-system-roots");
    script_ = folder_ / "git";
    const std::string roots = (folder_ / "no-system-roots").string();
    std::ofstream(script_) << "#!/bin/sh\nexec /usr/bin/git -c 'http.sslCAPath=" << roots << "' \"$@\"\n";
    fs::permissions(script_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  ~GitScript() {
    // A forked child that exits normally runs this too: only the process that made the folder removes it.
    if (getpid() != owner_) return;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  const fs::path& script() const { return script_; }

private:
  pid_t owner_ = getpid();
  fs::path folder_;
  fs::path script_;
};

}  // namespace

const fs::path& https_test_git() {
  static const GitScript git;
  return git.script();
}

}  // namespace orvane::host_services::testing
