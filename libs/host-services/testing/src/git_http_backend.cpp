/*
 * Answers one HttpRequest by running git's http-backend as a CGI child and turning its output into
 * an HttpResponse. The request body goes in as stdin from an in-memory file, and stdout and stderr
 * are captured in two more. The child is reaped before either capture is read, so no pipe can fill
 * up and block one side. A child that does not start or prints no header block becomes a 500
 * answer, not an exception.
 */
#include "orvane/host-services/testing/git_http_backend.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace orvane::host_services::testing {
namespace {

// An anonymous file holding `bytes`, positioned at its start.
int memory_file(const std::string& bytes) {
  // The close-on-exec flag keeps this number out of the child; the copies that dup2 places at 0, 1
  // and 2 do not inherit the flag.
  const int fd = ::memfd_create("git-http-backend", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t done = 0;
  // A write may take fewer bytes than asked, so the loop goes on from where the last one stopped.
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(written);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// Rewinds first because the child wrote through a duplicate that shares this descriptor's offset,
// which now stands at the end of the output. A read error ends the text just as end of file does.
std::string read_all(int fd) {
  ::lseek(fd, 0, SEEK_SET);
  std::string text;
  char chunk[65'536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

HttpResponse backend_failure(std::string why) { return HttpResponse::text(500, "text/plain", std::move(why)); }

}  // namespace

HttpResponse git_http_backend(const HttpRequest& request, const std::filesystem::path& project_root,
                              const std::filesystem::path& git_program) {
  // Without a '?' the whole target is the path and the query is empty.
  // "/a.git/info/refs?service=git-upload-pack" splits into "/a.git/info/refs" and
  // "service=git-upload-pack".
  const std::size_t query_at = request.target.find('?');
  const std::string path = request.target.substr(0, query_at);
  const std::string query = query_at == std::string::npos ? "" : request.target.substr(query_at + 1);

  // The child gets this list in place of the test's own environment, so the machine's system and
  // user git settings cannot change the outcome. REMOTE_USER marks the client as authenticated,
  // which http-backend wants by default before it accepts a push. CONTENT_LENGTH is taken from the
  // decoded body, so it also holds for a request that came chunked.
  std::vector<std::string> environment = {
      "GIT_PROJECT_ROOT=" + project_root.string(),
      "GIT_HTTP_EXPORT_ALL=1",
      "GIT_CONFIG_NOSYSTEM=1",
      "GIT_CONFIG_GLOBAL=/dev/null",
      "HOME=" + project_root.string(),
      "PATH=/usr/bin:/bin",
      "REMOTE_USER=sync-test",
      "REMOTE_ADDR=127.0.0.1",
      "GATEWAY_INTERFACE=CGI/1.1",
      "REQUEST_METHOD=" + request.method,
      "PATH_INFO=" + path,
      "QUERY_STRING=" + query,
      "CONTENT_TYPE=" + request.header("content-type"),
      "CONTENT_LENGTH=" + std::to_string(request.body.size()),
  };
  if (std::string encoding = request.header("content-encoding"); !encoding.empty())
    environment.push_back("HTTP_CONTENT_ENCODING=" + encoding);
  if (std::string protocol = request.header("git-protocol"); !protocol.empty()) {
    environment.push_back("HTTP_GIT_PROTOCOL=" + protocol);
    environment.push_back("GIT_PROTOCOL=" + protocol);
  }
  // These pointers go into the strings of `environment`, so nothing may be added to that vector
  // from here until the spawn.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const int input = memory_file(request.body);
  const int output = ::memfd_create("git-http-backend-out", MFD_CLOEXEC);
  const int errors = ::memfd_create("git-http-backend-err", MFD_CLOEXEC);
  if (input < 0 || output < 0 || errors < 0) return backend_failure("memfd_create failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input, 0);
  posix_spawn_file_actions_adddup2(&actions, output, 1);
  posix_spawn_file_actions_adddup2(&actions, errors, 2);
  std::string program = git_program.string();
  std::string subcommand = "http-backend";
  char* argv[] = {program.data(), subcommand.data(), nullptr};
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned == 0) {
    // Waits again when a signal interrupts the call. The exit status is not looked at; the output
    // alone decides the answer.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  std::string answer = read_all(output);
  std::string diagnostics = read_all(errors);
  ::close(input);
  ::close(output);
  ::close(errors);
  if (spawned != 0) return backend_failure("git http-backend did not start");

  // CGI: header lines, a blank line, the body.
  std::size_t head_end = answer.find("\r\n\r\n");
  std::size_t separator = 4;
  // Accepts a head with bare newlines too; `separator` remembers how many bytes to skip before the
  // body.
  if (head_end == std::string::npos) {
    head_end = answer.find("\n\n");
    separator = 2;
  }
  // Passes on what git wrote to stderr, so that a failing test shows the cause.
  if (head_end == std::string::npos) return backend_failure("git http-backend: " + diagnostics);
  HttpResponse response;
  // A CGI program may leave out Status on success, so 200 stands unless a line below replaces it.
  response.status = 200;
  std::string_view head(answer.data(), head_end);
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // Status sets the code and is not forwarded as a header. For "404 Not Found" atoi stops at the
    // space and gives 404.
    if (name == "Status") {
      response.status = std::atoi(std::string(value).c_str());
    } else {
      response.headers.emplace_back(std::move(name), std::string(value));
    }
  }
  response.body = answer.substr(head_end + separator);
  return response;
}

}  // namespace orvane::host_services::testing
