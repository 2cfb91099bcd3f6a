/*
 * Provides a git command that does not take the system's certificate directory as its roots. It is
 * a small shell script in a temporary folder that runs /usr/bin/git with http.sslCAPath set to an
 * empty folder. The script is made at the first request for it and removed when the process exits
 * normally.
 */
#include "orvane/host-services/testing/https_test_git.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "orvane/base/file_system.hpp"

namespace orvane::host_services::testing {
namespace {

namespace fs = std::filesystem;

class GitScript {
public:
  GitScript() {
    std::string pattern = (fs::temp_directory_path() / "orvane-test-git-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the test git's folder");
    folder_ = pattern;
    const base::FileSystem& files = *base::real_file_system();
    const fs::path roots = folder_ / "no-system-roots";
    if (!files.mkdirat(AT_FDCWD, roots, 0777)) throw std::runtime_error("cannot make the test git's empty roots");
    script_ = folder_ / "git";
    // exec puts git in the shell's place, so the caller sees git's own exit status, and "$@" hands
    // over arguments with spaces unsplit.
    const std::string text = "#!/bin/sh\nexec /usr/bin/git -c 'http.sslCAPath=" + roots.string() + "' \"$@\"\n";
    auto written = files.create_file(script_, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 0750, false);
    // The umask can strip bits from the mode given at creation (077 turns 0750 into 0700), so the
    // mode is set again on the open file.
    if (!written || !files.fchmod(written->get(), 0750)) throw std::runtime_error("cannot write the test git's script");
  }

  ~GitScript() {
    // A forked child that exits normally runs this too: only the process that made the folder removes it.
    if (getpid() != owner_) return;
    (void)base::real_file_system()->remove_tree(folder_);
  }

  const fs::path& script() const { return script_; }

private:
  pid_t owner_ = getpid();
  fs::path folder_;
  fs::path script_;
};

}  // namespace

// The local static is built once even when threads race here, and the returned reference stays
// valid until static destruction.
const fs::path& https_test_git() {
  static const GitScript git;
  return git.script();
}

}  // namespace orvane::host_services::testing
