// The local account and sync service as a process, for the command line's end-to-end tests.
// Usage: orvane_account_sync_test_service FOLDER
// Writes FOLDER/ca.pem (the authority to trust) and then FOLDER/origin, and serves until it
// receives SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "account_sync_service.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the server's threads inherit the mask

  orvane::bootstrap::sync_testing::AccountSyncService service;
  const std::filesystem::path folder = argv[1];
  std::ofstream(folder / "ca.pem") << service.ca_pem();
  {
    std::ofstream origin(folder / "origin.tmp");
    origin << service.origin() << "\n";
  }
  std::filesystem::rename(folder / "origin.tmp", folder / "origin");
  int received = 0;
  sigwait(&stop, &received);
  return 0;
}
