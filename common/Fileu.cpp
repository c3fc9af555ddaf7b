// Fileu: temporary page file names and path helpers.
//
// The name is reserved by creating the file new (CreateFileA with
// CREATE_NEW), which is atomic in the file system: of two processes that try
// one number at the same moment exactly one succeeds and the other moves on.
#include "Fileu.h"

#include <vector>

#include "vcl/SysUtils.h"
#include "win32/windows.h"

std::string TempDir;

namespace {
constexpr int TempNameTries = 999;  // TMP0.$$$ .. TMP998.$$$
}

std::string UniqueFileName() {
  for (int n = 0; n < TempNameTries; ++n) {
    std::string name = "TMP" + std::to_string(n) + ".$$$";
    if (!TempDir.empty()) name = AddBackslash(TempDir) + name;
    std::string full = ExpandName(name);
    HANDLE file = CreateFileA(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return full;
    }
    // Taken by a file or a folder: try the next number.
    if (GetLastError() == ERROR_FILE_EXISTS || GetFileAttributesA(full.c_str()) != INVALID_FILE_ATTRIBUTES)
      continue;
    // Not creatable for another reason (a missing or closed folder): no other
    // number would do better; the caller's save reports the cause.
    return full;
  }
  return {};
}

std::string AddBackslash(const std::string& folder) {
  if (folder.empty() || folder.back() == PathDelim) return folder;
  // A bare drive ("C:") means that drive's current folder: nothing to add.
  if (PathDelim == '\\' && folder.size() == 2 && folder[1] == ':') return folder;
  return folder + PathDelim;
}

std::string ExpandName(const std::string& name) {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetFullPathNameA(name.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return {};
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(n);
  }
}
