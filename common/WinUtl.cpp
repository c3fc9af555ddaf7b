// WinUtl: module INI file name, tokenisers, folder creation, environment.
//
// Paths are split and joined at PathDelim. Where PathDelim is "\" (Windows)
// a ":" also ends a drive prefix and a bare drive counts as a folder; here
// ":" is an ordinary character and the empty prefix before a leading "/" is
// the root folder.
#include "WinUtl.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "vcl/SysUtils.h"
#include "win32/windows.h"

TCharSet CharSet(std::string_view chars) {
  TCharSet set;
  for (char c : chars) set.set(static_cast<unsigned char>(c));
  return set;
}

namespace {

constexpr bool DriveColons = PathDelim == '\\';

bool EndsFolder(char c) { return c == PathDelim || (DriveColons && c == ':'); }

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || EndsFolder(folder.back())) return folder + name;
  return folder + PathDelim + name;
}

// The file name of the module that holds this code. MAX_PATH + 1 characters
// is the usual buffer; a longer path is read whole instead of cut.
std::string ModulePath() {
  HINSTANCE module = GetThisModuleInstance();
  std::vector<char> buffer(MAX_PATH + 1);
  for (;;) {
    DWORD n = GetModuleFileNameA(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

// The module's file name does not change while it is loaded, and the
// settings ask for it on every load and save. Kept in storage that needs no
// destructor: the library's last save runs in its finalization, after the
// Windows run-time has destroyed the module's function-local objects, and
// nothing of it may stay on the heap once the library is unloaded.
std::string ThisModulePath() {
  struct Kept {
    size_t size;  // SIZE_MAX: too long to keep
    char text[32768];  // the longest path that Windows knows
  };
  static const Kept kept = [] {
    Kept k{};
    const std::string path = ModulePath();
    k.size = path.size() < sizeof k.text ? path.size() : SIZE_MAX;
    if (k.size != SIZE_MAX) std::memcpy(k.text, path.data(), path.size());
    return k;
  }();
  return kept.size == SIZE_MAX ? ModulePath() : std::string(kept.text, kept.size);
}

// One call when the folder fits the usual buffer (the size the first call
// reports otherwise).
std::string CurrentFolder() {
  std::vector<char> buffer(MAX_PATH);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return {};
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(n);
  }
  return {};
}

std::string FullPath(const std::string& name) {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetFullPathNameA(name.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return name;
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(n);
  }
}

// A file of that name exists; a folder does not count.
bool FileExists(const std::string& name) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(name.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FolderExists(const std::string& name) {
  DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string GetModuleIniName() {
  const std::string modulePath = ThisModulePath();
  size_t sep = modulePath.size();
  while (sep > 0 && !EndsFolder(modulePath[sep - 1])) --sep;
  // sep: length of the folder part including its final delimiter.
  std::string fileName = modulePath.substr(sep);
  size_t dot = fileName.rfind('.');
  std::string iniName = (dot == std::string::npos ? fileName : fileName.substr(0, dot)) + ".INI";

  std::string moduleFolder = modulePath.substr(0, sep);
  // Drop the delimiter before the file part, except for a root folder ("/",
  // "C:\") and after a drive colon.
  if (!moduleFolder.empty() && moduleFolder.back() == PathDelim && moduleFolder.size() > 1 &&
      !(DriveColons && moduleFolder[moduleFolder.size() - 2] == ':'))
    moduleFolder.pop_back();

  // The current folder wins over the module's folder.
  std::string current = CurrentFolder();
  if (!current.empty() && FileExists(JoinPath(current, iniName)))
    return FullPath(JoinPath(current, iniName));
  std::string inModuleFolder = JoinPath(moduleFolder, iniName);
  if (FileExists(inModuleFolder)) return FullPath(inModuleFolder);
  return inModuleFolder;
}

bool NextToken(const TCharSet& delims, std::string& piece, std::string& rest) {
  if (rest.empty()) return false;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (delims.test(static_cast<unsigned char>(rest[i]))) {
      piece = rest.substr(0, i);
      rest.erase(0, i + 1);
      return true;
    }
  }
  piece = rest;
  rest.clear();
  return true;
}

bool SplitString(const TCharSet& delims, const std::string& text, TStrings& list) {
  list.Clear();
  std::string rest = text, piece;
  while (NextToken(delims, piece, rest)) list.Add(piece);
  return list.Count() > 0;
}

bool ForceDirs(const std::string& path) {
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != PathDelim) continue;
    // Here a leading "/" stands for the root folder (its prefix is empty).
    std::string folder = i == 0 && !DriveColons ? std::string(1, PathDelim) : path.substr(0, i);
    if (FolderExists(folder)) continue;
    // Another process may have made it between the test and the creation.
    if (!CreateDirectoryA(folder.c_str(), nullptr) && !FolderExists(folder)) return false;
  }
  return true;
}

std::string GetEnvVar(const std::string& name) {
  std::vector<char> buffer(260);
  for (;;) {
    DWORD n = GetEnvironmentVariableA(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n < buffer.size()) return std::string(buffer.data(), n);
    // Too long for the buffer: n is the size needed; read it whole.
    buffer.resize(n);
  }
}

bool SetEnvVar(const std::string& name, const std::string& value) {
  return SetEnvironmentVariableA(name.c_str(), value.c_str()) != FALSE;
}
