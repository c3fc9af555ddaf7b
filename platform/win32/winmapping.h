// Named file mappings backed by the paging file, in the shape of the Windows
// API: CreateFileMappingA / MapViewOfFile / UnmapViewOfFile.
//
// Used by TSharedMem (the shared block) and by the window-message bus, which
// turns an address inside a view into the mapping's name and an offset.
// Lifetime as on Windows: a named mapping exists while any process holds a
// handle or a view of it, also when the holder dies (SIGKILL); the next
// creator then starts with fresh zero bytes. See the top of winmapping.cpp
// for how the lock files keep that true. Access as for every named object
// (ipcnamespace.h): the creator's user only, or a group set on purpose.
#pragma once

#include <cstddef>
#include <string>

#include "wintypes.h"

struct SECURITY_ATTRIBUTES;

inline constexpr DWORD PAGE_READONLY = 0x02u;
inline constexpr DWORD PAGE_READWRITE = 0x04u;
inline constexpr DWORD FILE_MAP_WRITE = 0x0002u;
inline constexpr DWORD FILE_MAP_READ = 0x0004u;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001Fu;

// Only INVALID_HANDLE_VALUE as the file (a mapping of the paging file); other
// files give 0 and 6. A size of 0 gives 0 and 87. Creates the mapping,
// zero-filled, or opens the existing one of that name (its size kept, the
// size given ignored, last error 183). nullptr name: an unnamed mapping.
// 0 and 5 when the namespace or the name's entry is refused (another user's,
// a link); 0 and 6 when the entry holds no valid mapping (its mark or size).
HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES* attributes, DWORD protect,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name);
// A view of `bytes` bytes (0: the whole mapping) from the offset, which must
// be a multiple of 65536. nullptr and 6 for a handle that is no mapping or
// whose file no longer agrees with its size, 5 when the range passes the
// mapping's end. The view keeps the mapping alive
// after its handle is closed, as on Windows.
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                     size_t bytes);
// The base address that MapViewOfFile gave; FALSE and 487 for any other.
BOOL UnmapViewOfFile(LPCVOID baseAddress);

namespace ipc {
// Where an address of this process lies in a view of a named mapping: the
// mapping's name and the offset from the mapping's start. False when the
// address is in no view of a named mapping.
bool FindMappedAddress(const void* address, std::string& name, size_t& offset);
// A view of the named mapping that covers `offset` (one byte at least):
// an existing view of this process, else a new view that the caller must
// release with ReleaseResolvedAddress(true). nullptr when there is no such
// mapping or offset.
void* ResolveMappedAddress(const std::string& name, size_t offset, bool& temporary);
void ReleaseResolvedAddress(void* address);
}  // namespace ipc
