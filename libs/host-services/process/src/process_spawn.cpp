/*
 * Turns a command into the arguments, environment, file actions and attributes that posix_spawn
 * takes, and wraps the resulting pid in a UnixChild. The strings are gathered first and the
 * pointer arrays built over them, so the owning vectors must stay unchanged until posix_spawn has
 * returned. Failures come back as errno values before any child object exists.
 */
#include "process_spawn.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/secret_buffer.hpp"

extern char** environ;

namespace orvane::host_services {
namespace {

// "PATH=/bin" gives "PATH"; an entry without '=' is its own key, because find then returns npos.
std::string_view key_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// An inherited entry is left out when the command sets its name, openly or as a secret, or removes
// it. Without this the child could find one name twice and pick up the old value.
bool command_sets_key(const HostProcessCommand& command, std::string_view key) {
  for (const auto& [name, value] : command.env())
    if (name == key) return true;
  for (const auto& [name, value] : command.secret_env())
    if (name == key) return true;
  for (const std::string& name : command.removed_env())
    if (name == key) return true;
  return false;
}

// The child's environment. Plain entries are ordinary strings; secret entries live in zeroing
// buffers (each NUL-terminated) for as long as the spawn needs them.
struct ChildEnvironment {
  std::vector<std::string> plain;
  std::vector<base::SecretBuffer> secrets;
  std::vector<char*> pointers;
};

void build_environment(const HostProcessCommand& command, ChildEnvironment& environment) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    if (!command_sets_key(command, key_of(text))) environment.plain.emplace_back(text);
  }
  for (const auto& [key, value] : command.env()) environment.plain.push_back(key + "=" + value);
  // Reserving first means the vector does not reallocate and move the secret buffers while it is
  // being filled.
  environment.secrets.reserve(command.secret_env().size());
  for (const auto& [key, value] : command.secret_env()) {
    base::SecretBuffer entry(key);
    const std::uint8_t separator[] = {'='};
    entry.append(separator);
    entry.append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(value.expose().data()),
                                               value.expose().size()));
    const std::uint8_t terminator[] = {0};
    entry.append(terminator);
    environment.secrets.push_back(std::move(entry));
  }
  // Pointers are taken only now that both vectors are complete. A growing vector moves its
  // strings, and a short string keeps its characters inside the moved object, so earlier pointers
  // would dangle.
  for (std::string& entry : environment.plain) environment.pointers.push_back(entry.data());
  for (base::SecretBuffer& entry : environment.secrets)
    environment.pointers.push_back(const_cast<char*>(entry.view().data()));
  environment.pointers.push_back(nullptr);
}

// Owns the file actions for the length of one spawn. They are destroyed only if their
// initialisation succeeded, so callers check ok() before using get().
class SpawnActions {
public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  posix_spawn_file_actions_t* get() { return &actions_; }
  bool ok() const { return ok_; }

private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttributes {
public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attributes_);
  }
  posix_spawnattr_t* get() { return &attributes_; }
  bool ok() const { return ok_; }

private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

}  // namespace

std::expected<std::unique_ptr<UnixChild>, int> spawn(const HostProcessCommand& command, ChildStdio stdio) {
  std::string program = command.program().string();
  std::vector<std::string> arguments;
  arguments.reserve(command.args().size() + 1);
  arguments.push_back(program);
  arguments.insert(arguments.end(), command.args().begin(), command.args().end());
  std::vector<char*> argv;
  // argv points into `arguments`, which must not change from here on. The program path comes
  // first, as argv[0], and a null pointer ends the array.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  ChildEnvironment environment;
  build_environment(command, environment);

  SpawnActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return std::unexpected(ENOMEM);
  int error = 0;
  // The child carries out the actions in the order they are added: streams first, then the
  // directory, and the closing of everything from descriptor 3 up last. Closing earlier would lose
  // the source descriptors before they were duplicated.
  if ((error = posix_spawn_file_actions_adddup2(actions.get(), stdio.input, STDIN_FILENO)) != 0 ||
      (error = posix_spawn_file_actions_adddup2(actions.get(), stdio.output, STDOUT_FILENO)) != 0 ||
      (error = posix_spawn_file_actions_adddup2(actions.get(), stdio.error, STDERR_FILENO)) != 0)
    return std::unexpected(error);
  if (command.current_dir()) {
    error = posix_spawn_file_actions_addchdir_np(actions.get(), command.current_dir()->c_str());
    if (error != 0) return std::unexpected(error);
  }
  // Descriptors the parent opened without close-on-exec stay out of the child.
  if ((error = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1)) != 0)
    return std::unexpected(error);

  // The child starts with no blocked signals and default handling of the ones a parent commonly
  // ignores or catches.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
    sigaddset(&defaults, signal);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (command.own_process_group()) {
    // Group 0 makes the child's own pid its group id, which is why `group` can be set to `pid`
    // after the spawn.
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(attributes.get(), 0);
  }
  // The mask, the default signals and the group take effect only through these flags; setting the
  // values alone would do nothing.
  posix_spawnattr_setflags(attributes.get(), flags);
  posix_spawnattr_setsigmask(attributes.get(), &empty);
  posix_spawnattr_setsigdefault(attributes.get(), &defaults);

  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, and it does not search PATH for
  // the program.
  error = posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environment.pointers.data());
  if (error != 0) return std::unexpected(error);
  std::optional<pid_t> group;
  if (command.own_process_group()) group = pid;
  return std::make_unique<UnixChild>(pid, group);
}

}  // namespace orvane::host_services
