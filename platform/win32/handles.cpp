// Last-error code and the table of live handles (errno mapping: errnomap.cpp).
#include <mutex>
#include <unordered_set>

#include "wintypes.h"

#if defined(__SANITIZE_ADDRESS__)
#define SVD_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SVD_LSAN 1
#endif
#endif
#ifdef SVD_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {
thread_local DWORD lastError = 0;

// The table lives in static storage and is destroyed with this module (at
// exit, or when a library that links this layer is unloaded), so nothing of it
// leaks; handles closed after that by later static destructors are trusted.
bool tableGone = false;
struct HandleTable {
  std::mutex lock;
  std::unordered_set<Win32HandleObject*> live;
  ~HandleTable() { tableGone = true; }
};
HandleTable& Table() {
  static HandleTable table;
  return table;
}
}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

Win32HandleObject::Win32HandleObject() {
  if (tableGone) return;
  HandleTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  t.live.insert(this);
}

Win32HandleObject::~Win32HandleObject() {
  if (tableGone) return;
  HandleTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  t.live.erase(this);
}

Win32HandleObject* LookupHandle(HANDLE handle) {
  auto* obj = static_cast<Win32HandleObject*>(handle);
  if (tableGone) return (handle && handle != INVALID_HANDLE_VALUE) ? obj : nullptr;
  HandleTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  return t.live.count(obj) ? obj : nullptr;
}

BOOL CloseHandle(HANDLE handle) {
  Win32HandleObject* obj = LookupHandle(handle);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete obj;
  return TRUE;
}

void IgnoreForLeakCheck([[maybe_unused]] const void* p) {
#ifdef SVD_LSAN
  __lsan_ignore_object(p);
#endif
}
