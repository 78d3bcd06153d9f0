/*
 * Gives a POSIX-style open on top of CreateFileW: the flags choose the access and disposition,
 * failures become errno values, and the handle is wrapped in a C runtime descriptor that owns it
 * from then on.
 */
#include "platform/posix_io.hpp"

#include <windows.h>

#include <cerrno>

int open(const wchar_t* path, int flags, int) {
  // _O_RDONLY is 0 and cannot be tested as a bit, so reading is the default.
  DWORD access = GENERIC_READ;
  if (flags & _O_WRONLY) access = GENERIC_WRITE;
  if (flags & _O_RDWR) access = GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  if (flags & _O_CREAT) {
    disposition = (flags & _O_EXCL) ? CREATE_NEW : (flags & _O_TRUNC) ? CREATE_ALWAYS : OPEN_ALWAYS;
  } else if (flags & _O_TRUNC) {
    disposition = TRUNCATE_EXISTING;
  }
  HANDLE h = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        errno = ENOENT;
        break;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        errno = EEXIST;
        break;
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
        errno = EACCES;
        break;
      default:
        errno = EIO;
    }
    return -1;
  }
  const int fd = _open_osfhandle(
      reinterpret_cast<intptr_t>(h),
      (flags & (_O_APPEND | _O_RDONLY | _O_WRONLY | _O_RDWR)) | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    // A failed wrap leaves the handle with us, so it must be closed here.
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}
