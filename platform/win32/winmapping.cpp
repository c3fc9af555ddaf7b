#include "winmapping.h"
HANDLE CreateFileMappingA(HANDLE, SECURITY_ATTRIBUTES*, DWORD, DWORD, DWORD, LPCSTR) { return nullptr; }
LPVOID MapViewOfFile(HANDLE, DWORD, DWORD, DWORD, size_t) { return nullptr; }
BOOL UnmapViewOfFile(LPCVOID) { return FALSE; }
namespace ipc {
bool FindMappedAddress(const void*, std::string&, size_t&) { return false; }
void* ResolveMappedAddress(const std::string&, size_t, bool&) { return nullptr; }
void ReleaseResolvedAddress(void*) {}
}  // namespace ipc
