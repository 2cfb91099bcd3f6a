#pragma once
// The write-ahead log's index lives in the "-shm" file, which SQLite maps and then writes through
// the mapping. SQLite grows that file by writing one byte at the end of each 4 KiB page, so on a
// file system with smaller blocks most of a mapped page has no block behind it; the first store
// there on a full disk ends the process with SIGBUS. Every writable shared mapping SQLite makes is
// therefore given its blocks first: when they cannot be had the mapping fails, and SQLite answers
// an I/O error with the system's errno (ENOSPC, EDQUOT) in place of the signal.

#include <sqlite3.h>

namespace orvane::sqlite::detail {

// Installs the allocating mapping in the default VFS once per process; later calls do nothing.
// Must run before the first connection opens.
void allocate_shared_memory_blocks();

// The text an I/O failure carries beside SQLite's own when the system's errno of it says the
// disk or the quota is full ("No space left on device (os error 28)"); empty otherwise.
const char* full_disk_text(int system_errno);

}  // namespace orvane::sqlite::detail
