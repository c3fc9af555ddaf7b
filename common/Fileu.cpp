// Fileu: temporary page file names and path helpers.
//
// The name is reserved by creating the file new (CreateFileA with
// CREATE_NEW), which is atomic in the file system: of two processes that try
// one number at the same moment exactly one succeeds and the other moves on.
// A taken name is reclaimed only through a handle that shares nothing and
// deletes the file on close: it cannot be had while the owner's reservation
// handle is open, and two reclaimers of one file cannot both have it, so
// neither can remove the other's new file.
#include "Fileu.h"

#include <vector>

#include "vcl/SysUtils.h"
#include "win32/windows.h"

std::string TempDir;

namespace {

constexpr int TempNameTries = 999;  // TMP0.$$$ .. TMP998.$$$

// The reservation handles of this process's page files, closed by the
// unit's finalisation (static destruction, as for TempDir): at the library's
// unload, or at the exit of a program that links the unit directly.
struct Reservations {
  std::vector<HANDLE> handles;
  void CloseAll() {
    for (HANDLE h : handles) CloseHandle(h);
    handles.clear();
  }
  ~Reservations() { CloseAll(); }
};
Reservations reservations;

HANDLE CreatePageFile(const std::string& full) {
  return CreateFileA(full.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Removes a page file that no living request holds; false when one does
// (sharing violation), or when the name is not a file this process may open.
bool ReclaimPageFile(const std::string& full) {
  HANDLE file =
      CreateFileA(full.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// True when `full` names a file whose deletion waits for its last handle:
// the name cannot be looked at, while its folder can.
bool DeletePending(const std::string& full) {
  const size_t delim = full.rfind(PathDelim);
  if (delim == std::string::npos) return false;
  const std::string folder = full.substr(0, delim + 1) + ".";
  return GetFileAttributesA(folder.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::string UniqueFileName() {
  for (int n = 0; n < TempNameTries; ++n) {
    std::string name = "TMP" + std::to_string(n) + ".$$$";
    if (!TempDir.empty()) name = AddBackslash(TempDir) + name;
    std::string full = ExpandName(name);
    // A longer path could only travel cut, and the cut path names another
    // file; the later numbers are no shorter.
    if (full.size() > MaxPageFilePath) return {};
    HANDLE file = CreatePageFile(full);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_FILE_EXISTS) {
        // Not creatable for another reason. A name that exists (one this
        // process may not open, say) is taken, and so is one that is there
        // but cannot even be looked at in a folder that can: Windows shows
        // a file that was deleted while a handle is open (a living
        // request's page, relayed and deleted by its gateway before the
        // library unloads) that way until the handle closes. Otherwise the
        // folder cannot hold files (missing or closed): no other number
        // would do better, and the caller's save reports the cause.
        if (GetFileAttributesA(full.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        if (GetLastError() == ERROR_ACCESS_DENIED && DeletePending(full)) continue;
        return full;
      }
      // Taken by a file or a folder. Only a file that no living request
      // holds is reclaimed; and a reclaimed name can still go to a quicker
      // process. Either way, try the next number.
      if (!ReclaimPageFile(full)) continue;
      file = CreatePageFile(full);
      if (file == INVALID_HANDLE_VALUE) continue;
    }
    reservations.handles.push_back(file);
    return full;
  }
  return {};
}

void FileuFinalization() { reservations.CloseAll(); }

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
