// LoadLibraryA, GetProcAddress and FreeLibrary over dlopen, dlsym and
// dlclose, with the loader's refusals mapped onto Windows error codes.
#include "winlib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex& LoadsLock() {
  static std::mutex m;
  return m;
}
// Loads given out per handle; kept alive past the static destructors, since
// a library may be freed from an exit-time finalisation.
std::map<void*, int>& Loads() {
  static auto* loads = KeptForProcessLife(new std::map<void*, int>);
  return *loads;
}

bool KnownHandle(void* handle) {
  std::lock_guard<std::mutex> g(LoadsLock());
  return Loads().count(handle) != 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folders where Windows looks first for a bare library name, in its
// order: the program's own folder, then the current folder.
std::vector<std::string> BareNameFolders() {
  std::vector<std::string> folders;
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    std::string program(buf, static_cast<size_t>(n));
    folders.push_back(program.substr(0, program.find_last_of('/') + 1));
  }
  if (::getcwd(buf, sizeof buf)) folders.push_back(std::string(buf) + "/");
  return folders;
}

// Why the file at `path` cannot be a library, before the loader is asked:
// 0 when it looks like one.
DWORD CheckLibraryFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return (errno == EACCES) ? ERROR_ACCESS_DENIED : ERROR_MOD_NOT_FOUND;
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return (errno == EACCES || errno == EPERM) ? ERROR_ACCESS_DENIED : ERROR_MOD_NOT_FOUND;
  unsigned char magic[4] = {0, 0, 0, 0};
  ssize_t n = ::read(fd, magic, sizeof magic);
  ::close(fd);
  if (n != 4 || std::memcmp(magic, "\177ELF", 4) != 0) return ERROR_BAD_EXE_FORMAT;
  return 0;
}

// The Windows code for the loader's message of a failed dlopen.
DWORD LoaderError(const char* message) {
  const std::string text = message ? message : "";
  auto has = [&](const char* part) { return text.find(part) != std::string::npos; };
  if (has("cannot open shared object file")) return ERROR_MOD_NOT_FOUND;
  if (has("undefined symbol")) return ERROR_PROC_NOT_FOUND;
  if (has("ELF") || has("file too short") || has("executable")) return ERROR_BAD_EXE_FORMAT;
  return ERROR_DLL_INIT_FAILED;
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR libFileName) {
  std::string name = libFileName ? libFileName : "";
  if (name.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string path = name;
  if (name.find('/') == std::string::npos) {
    // dlopen would look for a bare name along LD_LIBRARY_PATH, the run
    // paths and the system's folders, where any library of that name may
    // lie: only the folders that Windows searches first are asked, and the
    // file found there is handed over by its full path.
    path.clear();
    for (const std::string& folder : BareNameFolders())
      if (IsRegularFile(folder + name)) {
        path = folder + name;
        break;
      }
    if (path.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
  }
  if (DWORD err = CheckLibraryFile(path)) {
    SetLastError(err);
    return nullptr;
  }
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(LoaderError(::dlerror()));
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> g(LoadsLock());
    ++Loads()[handle];
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (!module || !KnownHandle(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!procName || !*procName) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  ::dlerror();
  void* address = ::dlsym(module, procName);
  if (!address) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<FARPROC>(address);
}

BOOL FreeLibrary(HMODULE module) {
  {
    std::lock_guard<std::mutex> g(LoadsLock());
    auto it = Loads().find(module);
    if (it == Loads().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (--it->second == 0) Loads().erase(it);
  }
  // Outside the lock: the library's finalisations run here and may load or
  // free libraries themselves.
  if (::dlclose(module) != 0) {
    SetLastError(ERROR_DLL_INIT_FAILED);
    return FALSE;
  }
  return TRUE;
}
