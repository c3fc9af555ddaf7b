// POSIX implementation of the Windows file, path, module, environment and
// profile functions declared in winfiles.h.
//
// A profile write never changes the file in place: it writes the whole new
// text to a file beside it and renames that over the old one, so a reader
// (which takes no lock) always finds the old or the new file whole, also when
// the writer was killed half-way. Writers serialise their read-modify-write
// with an exclusive advisory lock on the file that the name refers to when
// they hold it (the name moves to a new file with every write); a write keeps
// every byte of the lines it does not change, and a write that would leave
// the text as it is writes nothing (the file keeps its inode and times).
//
// Regular files opened through CreateFileA keep their share mode as a flock
// lock on their descriptor (see LockForShareMode); that lock, not the file's
// existence, tells whether a handle to the file is still open anywhere.
#include "winfiles.h"

#include "profiles.h"
#include "winpipe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Copies `text` Windows-style for the functions whose too-small buffer
// returns the size needed (GetFullPathNameA, GetCurrentDirectoryA,
// GetEnvironmentVariableA): the length on success, else length + 1.
DWORD CopyOrNeed(const std::string& text, LPSTR buffer, DWORD size) {
  if (buffer == nullptr || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return static_cast<DWORD>(text.size());
}

// Copies at most size - 1 characters and a zero: the count copied.
DWORD CopyTruncated(const std::string& text, LPSTR buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Windows tells a missing file (2) from a missing folder on the way (3).
DWORD MissingNameError(const std::string& path, int err) {
  if (err == ENOENT) {
    struct stat st;
    std::string parent = ParentOf(path);
    if (!path.empty() && ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return ERROR_FILE_NOT_FOUND;
    return ERROR_PATH_NOT_FOUND;
  }
  if (err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  return ErrnoToWin32Error(err);
}

DWORD AttributesOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return FILE_ATTRIBUTE_READONLY;
  return FILE_ATTRIBUTE_NORMAL;
}

class FindHandle : public Win32HandleObject {};

// The name still names the file open on `fd`, whose status `opened` gets.
bool NamesFile(const std::string& path, int fd, struct stat& opened) {
  struct stat named;
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

bool NamesFile(const std::string& path, int fd) {
  struct stat opened;
  return NamesFile(path, fd, opened);
}

// Share modes stand on flock: a handle that shares nothing holds the file's
// lock exclusively, one that shares holds it shared; a conflict is the
// sharing violation. The lock belongs to the open file description, so it is
// the handle's alone and vanishes with it, also when its process dies.
bool LockForShareMode(int fd, DWORD shareMode) {
  const bool exclusive = (shareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) == 0;
  int rc;
  while ((rc = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

class FileHandle : public Win32HandleObject {
 public:
  FileHandle(int fd, std::string deleteOnClose) : fd_(fd), deleteOnClose_(std::move(deleteOnClose)) {}
  ~FileHandle() override {
    // Removed while this handle still holds its lock, and only when the name
    // still names this file: a name that was given to a new file meanwhile
    // is that file's.
    if (!deleteOnClose_.empty() && NamesFile(deleteOnClose_, fd_)) ::unlink(deleteOnClose_.c_str());
    ::close(fd_);
  }

 private:
  int fd_;
  std::string deleteOnClose_;
};

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// --- Files and folders -------------------------------------------------------

DWORD GetFileAttributesA(LPCSTR fileName) {
  struct stat st;
  if (fileName == nullptr || *fileName == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (::stat(fileName, &st) != 0) {
    SetLastError(MissingNameError(fileName, errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(st);
}

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES /*securityAttributes*/) {
  if (pathName == nullptr || ::mkdir(pathName, 0777) != 0) {
    int err = pathName == nullptr ? ENOENT : errno;
    SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWin32Error(err));
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileA(LPCSTR fileName) {
  if (fileName == nullptr || ::unlink(fileName) != 0) {
    int err = fileName == nullptr ? ENOENT : errno;
    SetLastError(MissingNameError(fileName ? fileName : "", err));
    return FALSE;
  }
  return TRUE;
}

HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
  size_t len = fileName ? std::strlen(fileName) : 0;
  // A name ending in a delimiter names no entry for FindFirstFileA.
  if (len == 0 || fileName[len - 1] == '/') {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (::stat(fileName, &st) != 0) {
    SetLastError(MissingNameError(fileName, errno));
    return INVALID_HANDLE_VALUE;
  }
  if (findData) {
    std::memset(findData, 0, sizeof *findData);
    findData->dwFileAttributes = AttributesOf(st);
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    findData->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    findData->nFileSizeLow = static_cast<DWORD>(size);
    const char* slash = std::strrchr(fileName, '/');
    std::strncpy(findData->cFileName, slash ? slash + 1 : fileName, MAX_PATH - 1);
  }
  return (new FindHandle)->Handle();
}

BOOL FindClose(HANDLE findFile) {
  FindHandle* h = HandleAs<FindHandle>(findFile);
  if (!h) return FALSE;
  delete h;
  return TRUE;
}

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES /*securityAttributes*/, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
  if (fileName == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (StartsWith(fileName, "\\\\.\\pipe\\")) return OpenNamedPipeClient(fileName, desiredAccess);
  if (creationDisposition != CREATE_NEW && creationDisposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool read = desiredAccess & GENERIC_READ, write = desiredAccess & GENERIC_WRITE;
  // A handle for DELETE alone still needs a descriptor to hold its lock.
  const int access = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  const std::string deleteOnClose = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) ? fileName : "";

  if (creationDisposition == CREATE_NEW) {
    int fd = ::open(fileName, access | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      int err = errno;
      SetLastError(err == EEXIST ? ERROR_FILE_EXISTS
                   : err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                     : ErrnoToWin32Error(err));
      return INVALID_HANDLE_VALUE;
    }
    // On Windows the file and its share mode come into being at once. Here
    // an exclusive opener can come between the creation and the lock, take
    // the new file for an abandoned one and remove it: then the name was
    // never this handle's, as if another creator had been first.
    if (!LockForShareMode(fd, shareMode) || !NamesFile(fileName, fd)) {
      ::close(fd);
      SetLastError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    return (new FileHandle(fd, deleteOnClose))->Handle();
  }

  // OPEN_EXISTING. The name may be removed or given to a new file between
  // the open and the lock; the handle must hold what the name names.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Non-blocking, so a FIFO of the name cannot hold the open.
    int fd = ::open(fileName, access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      int err = errno;
      SetLastError(err == EISDIR ? ERROR_ACCESS_DENIED : MissingNameError(fileName, err));
      return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!LockForShareMode(fd, shareMode)) {
      ::close(fd);
      SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
    if (NamesFile(fileName, fd)) return (new FileHandle(fd, deleteOnClose))->Handle();
    ::close(fd);
  }
  // The name keeps being given to new files: they are in use.
  SetLastError(ERROR_SHARING_VIOLATION);
  return INVALID_HANDLE_VALUE;
}

// --- Path names ----------------------------------------------------------------

namespace {
bool CurrentFolder(std::string& out) {
  std::vector<char> buf(256);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) {
      SetLastError(ErrnoToWin32Error(errno));
      return false;
    }
    buf.resize(buf.size() * 2);
  }
  out = buf.data();
  return true;
}
}  // namespace

DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
  if (fileName == nullptr || *fileName == '\0') {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string path = fileName;
  if (path[0] != '/') {
    std::string cwd;
    if (!CurrentFolder(cwd)) return 0;
    path = cwd + "/" + path;
  }
  // Resolve ".", ".." and repeated delimiters on the text alone.
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    std::string part = path.substr(pos, next - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  std::string full;
  for (const std::string& part : parts) full += "/" + part;
  bool endsWithDelim = path.back() == '/';
  if (full.empty() || endsWithDelim) full += "/";

  DWORD n = CopyOrNeed(full, buffer, bufferLength);
  if (n == full.size() && filePart) {
    size_t slash = full.find_last_of('/');
    *filePart = slash + 1 < full.size() ? buffer + slash + 1 : nullptr;
  }
  return n;
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
  std::string cwd;
  if (!CurrentFolder(cwd)) return 0;
  return CopyOrNeed(cwd, buffer, bufferLength);
}

// --- Module file names -----------------------------------------------------------

namespace {
// Lies in the module that the calling code belongs to: internal linkage
// keeps every reference to it inside the module.
void ModuleAnchor() {}

struct ModuleSearch {
  uintptr_t address = 0;
  bool found = false;
  bool isProgram = false;
  std::string name;
};

int FindModule(struct dl_phdr_info* info, size_t /*size*/, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (search->address >= start && search->address < start + ph.p_memsz) {
      search->found = true;
      search->isProgram = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
      if (!search->isProgram) search->name = info->dlpi_name;
      return 1;
    }
  }
  return 0;
}

bool ProgramPath(std::string& out) {
  std::vector<char> buf(PATH_MAX);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return false;
  out.assign(buf.data(), static_cast<size_t>(n));
  return true;
}
}  // namespace

HINSTANCE GetThisModuleInstance() {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&ModuleAnchor), &info) == 0) return nullptr;
  return info.dli_fbase;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  std::string path;
  bool ok;
  if (module == nullptr) {
    ok = ProgramPath(path);
  } else {
    ModuleSearch search;
    search.address = reinterpret_cast<uintptr_t>(module);
    dl_iterate_phdr(FindModule, &search);
    ok = search.found;
    if (ok && search.isProgram) {
      ok = ProgramPath(path);
    } else if (ok) {
      path = search.name;
      // A library loaded by a relative name: its full name.
      if (!path.empty() && path[0] != '/') {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
          path = real;
          std::free(real);
        }
      }
    }
  }
  if (!ok) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  DWORD n = CopyTruncated(path, fileName, size);
  if (n < path.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  return n;
}

// --- Environment variables -----------------------------------------------------

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  const char* value = name && *name ? ::getenv(name) : nullptr;
  if (value == nullptr) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return CopyOrNeed(value, buffer, size);
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int rc = value == nullptr ? ::unsetenv(name) : ::setenv(name, value, 1);
  if (rc != 0) {
    SetLastError(ErrnoToWin32Error(errno));
    return FALSE;
  }
  return TRUE;
}

// --- Profile (INI) files -------------------------------------------------------

namespace {

struct ProfileLine {
  std::string body;  // the line without its end
  std::string end;   // "\r\n", "\n" or "" (last line without an end)
};

std::vector<ProfileLine> SplitLines(const std::string& content) {
  std::vector<ProfileLine> lines;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    if (nl == std::string::npos) {
      lines.push_back({content.substr(pos), ""});
      break;
    }
    size_t bodyEnd = nl > pos && content[nl - 1] == '\r' ? nl - 1 : nl;
    lines.push_back({content.substr(pos, bodyEnd - pos), content.substr(bodyEnd, nl + 1 - bodyEnd)});
    pos = nl + 1;
  }
  return lines;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimView(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

bool SameText(std::string_view a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = x - 'A' + 'a';
    if (y >= 'A' && y <= 'Z') y = y - 'A' + 'a';
    if (x != y) return false;
  }
  return true;
}

// The section name when the line's body is a section header.
bool SectionOf(std::string_view body, std::string_view& name) {
  const std::string_view t = TrimView(body);
  if (t.empty() || t[0] != '[') return false;
  const size_t close = t.find(']');
  name = TrimView(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  return true;
}

// The key and the raw value when the line's body is a "key=value" line.
bool KeyOf(std::string_view body, std::string_view& key, std::string_view& value) {
  const size_t eq = body.find('=');
  if (eq == std::string_view::npos) return false;
  key = TrimView(body.substr(0, eq));
  value = body.substr(eq + 1);
  return true;
}

// The lines [first, last) of the first section named `section`; false when
// there is none. `first` is the header line.
bool FindSection(const std::vector<ProfileLine>& lines, const char* section, size_t& first,
                 size_t& last) {
  std::string_view name;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!SectionOf(lines[i].body, name) || !SameText(name, section)) continue;
    first = i;
    last = i + 1;
    while (last < lines.size() && !SectionOf(lines[last].body, name)) ++last;
    return true;
  }
  return false;
}

bool FindKey(const std::vector<ProfileLine>& lines, size_t first, size_t last, const char* key,
             size_t& at) {
  std::string_view name, value;
  for (size_t i = first + 1; i < last; ++i) {
    if (KeyOf(lines[i].body, name, value) && SameText(name, key)) {
      at = i;
      return true;
    }
  }
  return false;
}

// Reads the whole file from an open descriptor. `untilShort`: a read that
// gives less than it asked for is the end of a regular file (the reads that
// rely on it are checked again under the lock before anything is written).
bool ReadAll(int fd, std::string& content, bool untilShort) {
  content.clear();
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    content.append(chunk, static_cast<size_t>(n));
    if (untilShort && static_cast<size_t>(n) < sizeof chunk) return true;
  }
}

bool WriteAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The file that a write replaces: for a symbolic link its target, so that a
// settings file kept behind a link stays a link.
std::string ProfileTarget(const char* fileName) {
  struct stat st;
  if (::lstat(fileName, &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(fileName, nullptr)) {
      std::string target = real;
      std::free(real);
      return target;
    }
  }
  return fileName;
}

// Opens `path` and locks it for a read-modify-write. The lock counts only
// while `path` still names the locked file: a writer that waited while
// another renamed a new file over it tries again on the new one. -1 with
// errno when the file cannot be opened.
int OpenLockedProfile(const std::string& path, bool create, struct stat& held) {
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0) return -1;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (NamesFile(path, fd, held)) return fd;
    ::close(fd);
  }
}

// Writes `content` as the new file `path`: whole into "<path>.tmp" (one name
// per settings file, so a writer killed before its rename leaves at most that
// one file, which the next write replaces), with the old file's mode and
// owner, then renamed over `path`. Called while holding the lock on `path`,
// which is what keeps two writers off the temporary name. False with errno.
bool ReplaceProfile(const std::string& path, const std::string& content, const struct stat& old) {
  const std::string temp = path + ".tmp";
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, old.st_mode & 07777);
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Only root may give a file away; the new file then belongs to the writer.
  }
  bool ok = WriteAll(fd, content);
  int err = errno;
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false, err = errno;
  if (!ok) {
    ::unlink(temp.c_str());
    errno = err;
  }
  return ok;
}

// One WritePrivateProfileStringA on the lines (a nullptr value removes the
// key).
void ApplyWrite(std::vector<ProfileLine>& lines, const char* appName, const char* keyName,
                const char* value) {
  const std::string newLine = value ? std::string(keyName) + "=" + value : std::string();
  size_t first, last, at;
  if (!FindSection(lines, appName, first, last)) {
    if (!value) return;
    if (!lines.empty() && lines.back().end.empty()) lines.back().end = "\r\n";
    lines.push_back({std::string("[") + appName + "]", "\r\n"});
    lines.push_back({newLine, "\r\n"});
  } else if (FindKey(lines, first, last, keyName, at)) {
    if (value) {
      lines[at].body = newLine;
      if (lines[at].end.empty()) lines[at].end = "\r\n";
    } else {
      lines.erase(lines.begin() + static_cast<ptrdiff_t>(at));
    }
  } else if (value) {
    // After the section's last non-blank line, so blank lines before the
    // next section stay where they are.
    size_t after = last;
    while (after > first + 1 && TrimView(lines[after - 1].body).empty()) --after;
    if (lines[after - 1].end.empty()) lines[after - 1].end = "\r\n";
    lines.insert(lines.begin() + static_cast<ptrdiff_t>(after), {newLine, "\r\n"});
  }
}

struct PendingWrite {
  const char* Section;
  const char* Key;
  const char* Value;  // nullptr: remove the key
};

std::string Applied(const std::string& content, const std::vector<PendingWrite>& writes) {
  std::vector<ProfileLine> lines = SplitLines(content);
  for (const PendingWrite& w : writes) ApplyWrite(lines, w.Section, w.Key, w.Value);
  std::string out;
  out.reserve(content.size() + 64);
  for (const ProfileLine& line : lines) out += line.body + line.end;
  return out;
}

// The writes in order as one replacement of the file. A file that already
// holds the text they give is left alone, without a lock: it held that text
// when it was read, which is as if these writes had come just then, before
// any later writer's. Otherwise the text is read again and written under the
// lock, so no concurrent writer's key is lost.
BOOL WriteProfile(const char* fileName, const std::vector<PendingWrite>& writes) {
  bool creates = false;
  for (const PendingWrite& w : writes) creates = creates || w.Value != nullptr;
  {
    // Read through a link, if it is one: only a write needs its target.
    std::string content;
    const int fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const bool read = ReadAll(fd, content, true);
      ::close(fd);
      if (read && Applied(content, writes) == content) return TRUE;
    } else if (errno == ENOENT && !creates) {
      return TRUE;  // removing keys never creates the file
    }
  }
  // A new file comes into being empty, to be locked, and is replaced at once
  // by the written one.
  const std::string path = ProfileTarget(fileName);
  struct stat held;
  int fd = OpenLockedProfile(path, creates, held);
  if (fd < 0) {
    int err = errno;
    if (!creates && err == ENOENT) return TRUE;
    SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWin32Error(err));
    return FALSE;
  }
  std::string content;
  if (!ReadAll(fd, content, false)) {
    SetLastError(ErrnoToWin32Error(errno));
    ::close(fd);
    return FALSE;
  }
  const std::string out = Applied(content, writes);
  BOOL ok = TRUE;
  if (out != content && !ReplaceProfile(path, out, held)) {
    SetLastError(ErrnoToWin32Error(errno));
    ok = FALSE;
  }
  ::close(fd);
  return ok;
}

}  // namespace

namespace profile {

bool ReadText(const char* fileName, std::string& text, DWORD& error) {
  text.clear();
  int fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = MissingNameError(fileName, errno);
    return false;
  }
  bool read = ReadAll(fd, text, true);
  int readErr = errno;
  ::close(fd);
  if (!read) {
    error = ErrnoToWin32Error(readErr);
    text.clear();
    return false;
  }
  return true;
}

// The same search as FindSection and FindKey on the lines of SplitLines,
// made on the text itself: a load asks for every key of its section, and
// nothing needs the lines as pieces.
bool FindValue(const std::string& text, const char* section, const char* key, std::string& value) {
  const std::string_view all(text);
  bool inSection = false, seenSection = false;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t nl = all.find('\n', pos);
    size_t end = nl == std::string_view::npos ? all.size() : nl;
    const size_t next = nl == std::string_view::npos ? all.size() : nl + 1;
    if (nl != std::string_view::npos && end > pos && all[end - 1] == '\r') --end;
    const std::string_view body = all.substr(pos, end - pos);
    pos = next;
    std::string_view name, raw;
    if (SectionOf(body, name)) {
      // Only the first section of that name counts, as on Windows.
      if (seenSection) return false;
      inSection = SameText(name, section);
      seenSection = inSection;
      continue;
    }
    if (!inSection || !KeyOf(body, name, raw) || !SameText(name, key)) continue;
    std::string_view v = TrimView(raw);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    value.assign(v);
    return true;
  }
  return false;
}

std::string DefaultValue(const char* def) {
  std::string value = def ? def : "";
  while (!value.empty() && IsBlank(value.back())) value.pop_back();
  return value;
}

BOOL WriteKeys(const char* fileName, const std::vector<KeyWrite>& writes) {
  std::vector<PendingWrite> pending;
  pending.reserve(writes.size());
  for (const KeyWrite& w : writes) pending.push_back({w.Section.c_str(), w.Key.c_str(), w.Value.c_str()});
  if (pending.empty()) return TRUE;
  return WriteProfile(fileName, pending);
}

}  // namespace profile

DWORD GetPrivateProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR defaultValue,
                               LPSTR returnedString, DWORD size, LPCSTR fileName) {
  if (appName == nullptr || keyName == nullptr || fileName == nullptr) {
    // Listing sections or keys is not offered.
    CopyTruncated("", returnedString, size);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string text, found;
  DWORD error = ERROR_FILE_NOT_FOUND;
  const bool haveValue = profile::ReadText(fileName, text, error) && profile::FindValue(text, appName, keyName, found);
  if (!haveValue) found = profile::DefaultValue(defaultValue);
  DWORD n = CopyTruncated(found, returnedString, size);
  if (n < found.size()) SetLastError(ERROR_MORE_DATA);
  else SetLastError(haveValue ? ERROR_SUCCESS : error);
  return n;
}

BOOL WritePrivateProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR value, LPCSTR fileName) {
  if (appName == nullptr || keyName == nullptr || fileName == nullptr) {
    // Removing whole sections and flushing a cache are not offered.
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WriteProfile(fileName, {{appName, keyName, value}});
}
