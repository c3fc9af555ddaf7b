// Named file mappings of the paging file (see winmapping.h).
//
// A named mapping is the file "map.<name>" in the IPC namespace folder
// (tmpfs under /dev/shm): a header of 64 KiB (a mark and the size the mapping
// was created with; only its first page is ever written), then the mapping's
// bytes, mapped MAP_SHARED by every view. A file whose mark or size does not
// agree with its header is no mapping: the open and every later view refuse
// it (ERROR_INVALID_HANDLE) instead of mapping bytes that are not there,
// which would kill the process that touched them. Lifetime: each
// handle holds the file open with a shared flock (ipc::ObjectFile), and each
// view shares its handle's hold, so the object lives while any handle or view
// of any process is left, and the kernel drops the locks of a killed holder.
// Create-or-open runs under the namespace lock and treats a file that no one
// locks as absent (its last holder died): it is removed and created anew,
// zero-filled. The last holder's close removes the file, also under the
// namespace lock, so a concurrent opener never picks up a file being removed.
// Unnamed mappings are memfd files without a name in the namespace.
#include "winmapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "ipcnamespace.h"

namespace {

inline constexpr DWORD ERROR_INVALID_ADDRESS = 487;
inline constexpr uint64_t AllocationGranularity = 65536;

// The header of a named mapping's file; its bytes start at DataStart, which
// keeps every view's file offset a multiple of the page size.
inline constexpr uint32_t MappingMagic = 0x4D415031;  // "MAP1"
inline constexpr uint64_t DataStart = AllocationGranularity;
struct MappingHeader {
  uint32_t Magic;
  uint32_t Reserved;
  uint64_t Size;
};

bool WriteHeader(int fd, uint64_t size) {
  const MappingHeader header{MappingMagic, 0, size};
  return pwrite(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
         ftruncate(fd, static_cast<off_t>(DataStart + size)) == 0;
}

// The size of the mapping in a named mapping's file; false when the file
// carries no mark or is not as long as its header says.
bool MappedSize(int fd, uint64_t& size) {
  MappingHeader header{};
  struct stat st;
  if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) || fstat(fd, &st) != 0 ||
      header.Magic != MappingMagic || header.Size == 0 ||
      static_cast<uint64_t>(st.st_size) != DataStart + header.Size)
    return false;
  size = header.Size;
  return true;
}

class MappingObject : public Win32HandleObject {
 public:
  MappingObject(std::shared_ptr<ipc::ObjectFile> file, int fd, bool named, bool writable)
      : File(std::move(file)), Fd(fd), Named(named), Writable(writable) {}
  // The mapping's size, checked against its file (as it is now, for a named
  // one); false and the last error set when the file is no mapping.
  bool Size(uint64_t& size) const {
    if (Named) {
      if (MappedSize(Fd, size)) return true;
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    struct stat st;
    if (fstat(Fd, &st) != 0) {
      SetLastError(ErrnoToWin32Error(errno));
      return false;
    }
    size = static_cast<uint64_t>(st.st_size);
    return true;
  }
  ~MappingObject() override {
    if (!File && Fd >= 0) close(Fd);
  }
  std::shared_ptr<ipc::ObjectFile> File;  // the named object's hold; null when unnamed
  int Fd;                                 // the file to map (an unnamed mapping's own memfd)
  bool Named;
  bool Writable;
};

// A mapped view: its hold on the object (named) or its own descriptor
// (unnamed), and where it lies in the mapping.
struct View {
  std::shared_ptr<ipc::ObjectFile> File;
  int OwnFd = -1;
  std::string Name;  // empty for an unnamed mapping
  uint64_t Offset = 0;
  size_t Length = 0;
};

std::mutex& ViewLock() {
  static std::mutex m;
  return m;
}
std::map<uintptr_t, View>& Views() {
  static auto* views = KeptForProcessLife(new std::map<uintptr_t, View>);  // outlives static destructors
  return *views;
}

// `start`: where the mapping's bytes begin in the file.
void* MapAndRegister(View view, int fd, uint64_t start, int prot) {
  void* address = mmap(nullptr, view.Length, prot, MAP_SHARED, fd, static_cast<off_t>(start + view.Offset));
  if (address == MAP_FAILED) {
    SetLastError(ErrnoToWin32Error(errno));
    if (view.OwnFd >= 0) close(view.OwnFd);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(ViewLock());
  Views()[reinterpret_cast<uintptr_t>(address)] = std::move(view);
  return address;
}

// Unmaps the view with this base address; false when there is none.
bool UnmapView(uintptr_t base) {
  View view;
  {
    std::lock_guard<std::mutex> g(ViewLock());
    auto it = Views().find(base);
    if (it == Views().end()) return false;
    view = std::move(it->second);
    Views().erase(it);
  }
  munmap(reinterpret_cast<void*>(base), view.Length);
  if (view.OwnFd >= 0) close(view.OwnFd);
  return true;  // `view` drops its hold here, after the unmapping
}

}  // namespace

HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES*, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name) {
  if (file != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  if (size == 0 || (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool writable = protect == PAGE_READWRITE;
  if (!name || !*name) {
    int fd = memfd_create("svd-mapping", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
      SetLastError(ErrnoToWin32Error(errno));
      if (fd >= 0) close(fd);
      return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return (new MappingObject(nullptr, fd, false, writable))->Handle();
  }
  bool created = false;
  uint64_t found = 0;
  auto object = ipc::ObjectFile::CreateOrOpen(
      "map", name, [size](int fd) { return WriteHeader(fd, size); },
      [&found](int fd) { return MappedSize(fd, found); }, created);
  if (!object) {
    SetLastError(ErrnoToWin32Error(errno));
    return nullptr;
  }
  const int fd = object->Fd();
  auto* mapping = new MappingObject(std::move(object), fd, true, writable);
  SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return mapping->Handle();
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                     size_t bytes) {
  auto* object = HandleAs<MappingObject>(mapping);
  if (!object) return nullptr;
  const bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
  const bool read = write || (desiredAccess & FILE_MAP_READ) != 0;
  const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  if (!read || offset % AllocationGranularity != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (write && !object->Writable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  uint64_t size = 0;
  if (!object->Size(size)) return nullptr;
  if (offset >= size || bytes > size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  View view;
  view.Offset = offset;
  view.Length = bytes ? bytes : static_cast<size_t>(size - offset);
  if (object->Named) {
    view.File = object->File;
    view.Name = object->File->Name();
  } else {
    // The view keeps an unnamed mapping alive past its handle, too.
    view.OwnFd = fcntl(object->Fd, F_DUPFD_CLOEXEC, 0);
    if (view.OwnFd < 0) {
      SetLastError(ErrnoToWin32Error(errno));
      return nullptr;
    }
  }
  return MapAndRegister(std::move(view), object->Fd, object->Named ? DataStart : 0,
                        write ? PROT_READ | PROT_WRITE : PROT_READ);
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
  if (!UnmapView(reinterpret_cast<uintptr_t>(baseAddress))) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  return TRUE;
}

namespace ipc {

bool FindMappedAddress(const void* address, std::string& name, size_t& offset) {
  const auto a = reinterpret_cast<uintptr_t>(address);
  std::lock_guard<std::mutex> g(ViewLock());
  auto& views = Views();
  auto it = views.upper_bound(a);
  if (it == views.begin()) return false;
  --it;
  if (a - it->first >= it->second.Length || it->second.Name.empty()) return false;
  name = it->second.Name;
  offset = static_cast<size_t>(it->second.Offset + (a - it->first));
  return true;
}

void* ResolveMappedAddress(const std::string& name, size_t offset, bool& temporary) {
  temporary = false;
  {
    std::lock_guard<std::mutex> g(ViewLock());
    for (auto& [base, view] : Views())
      if (view.Name == name && offset >= view.Offset && offset - view.Offset < view.Length)
        return reinterpret_cast<void*>(base + (offset - view.Offset));
  }
  uint64_t size = 0;
  auto object = ObjectFile::Open("map", name, [&size](int fd) { return MappedSize(fd, size); });
  if (!object || offset >= size) return nullptr;
  View view;
  view.Name = name;
  view.Length = static_cast<size_t>(size);
  view.File = object;
  void* base = MapAndRegister(std::move(view), object->Fd(), DataStart, PROT_READ | PROT_WRITE);
  if (!base) return nullptr;
  temporary = true;
  return static_cast<char*>(base) + offset;
}

void ReleaseResolvedAddress(void* address) {
  uintptr_t base = 0;
  {
    std::lock_guard<std::mutex> g(ViewLock());
    auto it = Views().upper_bound(reinterpret_cast<uintptr_t>(address));
    if (it == Views().begin()) return;
    base = (--it)->first;
  }
  UnmapView(base);
}

}  // namespace ipc
