// Unit SharedMem: a named block of shared memory (a mapping of the paging
// file) guarded by a named semaphore of maximum count 1, as a component.
//
// Used by SvdSharedMemu for the block it shares with the data station. At
// most one TSharedMem exists per process (SharedMemInstance). The semaphore
// "<MemName>Sem" is the only lock between processes, shared with the data
// station: hold it briefly; a hold longer than LockTimeout met at opening is
// broken and the block zeroed. SharedMemFinalization frees the instance left
// over when the library unloads (called from the unload code, not from a
// static destructor).
#pragma once

#include <cstdint>
#include <string>

#include "vcl/Classes.h"
#include "win32/windows.h"

SVD_DECLARE_EXCEPTION(ESharedMem, Exception)

class TSharedMem : public TComponent {
  SVD_PUBLISHED_CLASS(TSharedMem)

 public:
  static constexpr DWORD LockTimeout = 10000;  // milliseconds

  // Raises Exception "Drop only one of these components on your form !"
  // when an instance exists already.
  explicit TSharedMem(TComponent* owner);
  ~TSharedMem() override;
  void Loaded() override;

  // Writers of the published properties MemName, MemSize and Active.
  void ChangeMemName(const std::string& value);
  void ChangeMemSize(int32_t value);
  void ChangeActive(bool value);

  const std::string& MemName() const { return FMemName; }
  int32_t MemSize() const { return FMemSize; }
  bool Active() const { return FActive; }
  // The mapped view; nullptr while closed.
  void* Memory() const { return FMemory; }

  // Under the semaphore: the counter's value, then the counter becomes
  // value + step, or 0 when that reaches limit. The counter must lie inside
  // the block. Raises ESharedMem -1 (inactive), -2 (no lock), -3 (outside).
  int32_t Inc(int32_t* counter, int32_t step, int32_t limit);

 protected:
  void OpenBlock();
  bool Lock();
  bool Unlock();
  void InitBlock();
  void CloseSemaphore();
  std::string GetSemaphoreName() const;
  [[noreturn]] void RaiseSharedMemError(int32_t code, const std::string& text) const;

  HANDLE MappingHandle = nullptr;
  HANDLE SemaphoreHandle = nullptr;
  void* FMemory = nullptr;
  int32_t FMemSize = 0;
  std::string FMemName;
  bool FActive = false;

 private:
  void CloseBlock();
};

// The one TSharedMem of the process; nullptr when none exists.
extern TSharedMem* SharedMemInstance;

// The unit's finalisation: frees the instance still registered, if any.
void SharedMemFinalization();
