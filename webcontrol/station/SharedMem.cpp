// Unit SharedMem: the shared memory component (see SharedMem.h).
//
// The semaphore is held only in OpenBlock (taken and given back at once), in
// InitBlock (from its creation to the final release) and in Inc; everything
// else that touches the block does so without it.
#include "SharedMem.h"

#include <cstring>

TSharedMem* SharedMemInstance = nullptr;

namespace {
// Refuses a second instance before the component base registers it anywhere.
TComponent* CheckOneInstance(TComponent* owner) {
  if (SharedMemInstance) throw Exception("Drop only one of these components on your form !");
  return owner;
}
}  // namespace

SVD_PUBLISH(TSharedMem, TComponent,
            Published("MemName", &TSharedMem::FMemName, &TSharedMem::ChangeMemName),
            Published("MemSize", &TSharedMem::FMemSize, &TSharedMem::ChangeMemSize),
            Published("Active", &TSharedMem::FActive, &TSharedMem::ChangeActive))

TSharedMem::TSharedMem(TComponent* owner) : TComponent(CheckOneInstance(owner)) {
  SharedMemInstance = this;
}

TSharedMem::~TSharedMem() {
  ChangeActive(false);
  if (SharedMemInstance == this) SharedMemInstance = nullptr;
}

void TSharedMem::Loaded() { TComponent::Loaded(); }

void TSharedMem::ChangeMemSize(int32_t value) {
  if (value == FMemSize) return;
  if (FActive) RaiseSharedMemError(-7, "Can not change memory size when active");
  FMemSize = value;
}

void TSharedMem::ChangeMemName(const std::string& value) {
  if (value == FMemName) return;
  if (FActive) RaiseSharedMemError(-6, "Can not change memory name when active");
  FMemName = value;
}

void TSharedMem::ChangeActive(bool value) {
  if (value) {
    if (FMemSize == 0) RaiseSharedMemError(-5, "Memory size must be non zero");
    if (FMemName.empty()) RaiseSharedMemError(-4, "Memory name must not be empty");
  }
  if (value == FActive) return;
  if (!value) {
    CloseBlock();
    return;
  }
  // Active follows the view: a mapped view leaves the component open even
  // when OpenBlock raised; no view closes it again, error or not.
  auto settle = [this] {
    if (FMemory) FActive = true;
    else CloseBlock();
  };
  try {
    MappingHandle = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       static_cast<DWORD>(FMemSize), FMemName.c_str());
    if (!MappingHandle)
      RaiseSharedMemError(static_cast<int32_t>(GetLastError()), "CreateFileMapping");
    FMemory = MapViewOfFile(MappingHandle, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                            static_cast<size_t>(static_cast<DWORD>(FMemSize)));
    if (FMemory) OpenBlock();
  } catch (...) {
    settle();
    throw;
  }
  settle();
}

void TSharedMem::CloseBlock() {
  if (FMemory) {
    UnmapViewOfFile(FMemory);
    FMemory = nullptr;
  }
  if (MappingHandle) {
    CloseHandle(MappingHandle);
    MappingHandle = nullptr;
  }
  CloseSemaphore();
  FActive = false;
}

void TSharedMem::OpenBlock() {
  if (Lock()) Unlock();
  else InitBlock();
}

bool TSharedMem::Lock() {
  if (!SemaphoreHandle)
    SemaphoreHandle = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, GetSemaphoreName().c_str());
  if (!SemaphoreHandle) return false;
  return WaitForSingleObject(SemaphoreHandle, LockTimeout) == WAIT_OBJECT_0;
}

bool TSharedMem::Unlock() {
  if (!SemaphoreHandle) return false;
  return ReleaseSemaphore(SemaphoreHandle, 1, nullptr) != FALSE;
}

void TSharedMem::InitBlock() {
  // Breaks a hold that outlasted LockTimeout (or gives back nothing when no
  // semaphore was open).
  Unlock();
  CloseSemaphore();
  SemaphoreHandle = CreateSemaphoreA(nullptr, 0, 1, GetSemaphoreName().c_str());
  if (!SemaphoreHandle) {
    RaiseSharedMemError(static_cast<int32_t>(GetLastError()),
                        "Unable to create semaphore: " + GetSemaphoreName());
  }
  // A new semaphore is created held by us. An existing one (other processes
  // keep it open) was just freed above: take it like any holder does, so no
  // one steps the ring or re-initialises while the block is being zeroed.
  // A wait that fails here means another hold outlasting LockTimeout, which
  // is broken like the first one by the release below.
  if (GetLastError() == ERROR_ALREADY_EXISTS) WaitForSingleObject(SemaphoreHandle, LockTimeout);
  std::memset(FMemory, 0, static_cast<size_t>(FMemSize));
  Unlock();
}

void TSharedMem::CloseSemaphore() {
  if (SemaphoreHandle) {
    CloseHandle(SemaphoreHandle);
    SemaphoreHandle = nullptr;
  }
}

std::string TSharedMem::GetSemaphoreName() const { return FMemName + "Sem"; }

void TSharedMem::RaiseSharedMemError(int32_t code, const std::string& text) const {
  throw ESharedMem(IntToStr(code) + " " + text);
}

int32_t TSharedMem::Inc(int32_t* counter, int32_t step, int32_t limit) {
  if (!FActive) RaiseSharedMemError(-1, "Inc");
  if (!Lock()) RaiseSharedMemError(-2, "Inc");
  struct Release {
    TSharedMem* mem;
    ~Release() { mem->Unlock(); }
  } release{this};
  const auto address = reinterpret_cast<uintptr_t>(counter);
  const auto start = reinterpret_cast<uintptr_t>(FMemory);
  const auto end = start + static_cast<uint32_t>(FMemSize);
  if (address < start || address > end || end - address < sizeof(int32_t))
    RaiseSharedMemError(-3, std::to_string(address) + " Inc");
  int32_t value;
  std::memcpy(&value, counter, sizeof value);
  int32_t next = static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(step));
  if (next >= limit) next = 0;
  std::memcpy(counter, &next, sizeof next);
  return value;
}

void SharedMemFinalization() {
  if (SharedMemInstance) delete SharedMemInstance;
}
