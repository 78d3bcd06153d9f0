#pragma once
// The POSIX file calls the stores and the capture reader use: <fcntl.h>, <sys/stat.h> and
// <unistd.h> on Linux; on Windows the C runtime's forms of them, opened in binary mode, not
// inherited by child processes, with wide (UTF-16) paths.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#include <share.h>

#include <cstdint>

// The runtime's own counterpart of close-on-exec; binary mode keeps bytes as they are.
#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#endif
// Opening a file never waits here, so there is nothing to turn off.
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#define POSIX_FADV_SEQUENTIAL 0
// Creating with O_EXCL fails on any existing name, a link too; no open here follows one to make a
// file.
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif

// Opened so that another may rename or delete the file meanwhile, as on Linux: a store's
// replacement then never fails because a reader has the old file open.
int open(const wchar_t* path, int flags, int mode = 0666);

// One reader per descriptor: seeking then reading gives the same bytes as a positioned read.
inline long long pread(int fd, void* buf, size_t n, long long offset) {
  if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  return _read(fd, buf, static_cast<unsigned>(n > 0x7fffffff ? 0x7fffffff : n));
}

inline int posix_fadvise(int, long long, long long, int) { return 0; }
#endif
