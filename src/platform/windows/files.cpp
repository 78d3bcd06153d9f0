#include "platform/files.hpp"

#include <windows.h>

#include <cstdint>

#include "platform/crypto.hpp"

namespace vantrel {

namespace {

bool write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD n = 0;
    if (!WriteFile(h, bytes.data(), chunk, &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

}  // namespace

bool replace_file(const std::filesystem::path& path, std::string_view bytes) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    // A move would replace a read-only file; the user made it read-only to keep it.
    if (attrs & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) return false;
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    return false;
  }
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  SetFileAttributesW(tmp.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(tmp.c_str());  // a stale or read-only leftover must not block the write
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Flushed before the move so a crash cannot leave an empty file under the real name.
  bool ok = write_all(h, bytes) && FlushFileBuffers(h);
  ok = CloseHandle(h) && ok;
  if (ok &&
      MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  DeleteFileW(tmp.c_str());
  return false;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  // Shared for deletion too, so a store can be replaced while it is read.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  // Only disk files: a pipe is never waited on, a device never read.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return std::nullopt;
  }
  std::string bytes;
  try {
    char buf[65536];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
        CloseHandle(h);
        return std::nullopt;
      }
      if (n == 0) break;
      bytes.append(buf, n);
    }
  } catch (...) {
    CloseHandle(h);
    return std::nullopt;
  }
  CloseHandle(h);
  return bytes;
}

std::filesystem::path make_temp_dir(std::string_view prefix, std::error_code& error) {
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return {};
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint8_t bytes[6];
    if (!random_bytes(bytes)) break;
    std::string name(prefix);
    for (uint8_t b : bytes) name += LETTERS[b % 36];
    std::filesystem::path dir = base / name;
    // The user's own temporary folder: its default rights already keep other users out.
    if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
  return {};
}

}  // namespace vantrel
