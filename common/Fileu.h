// Fileu: names for the temporary page files and path helpers.
//
// UniqueFileName reserves the name it returns by creating the file
// exclusively (empty), so two gateway processes that build a page at the same
// moment in one folder never receive the same name; the caller overwrites the
// file with the page. Each call starts again at TMP0.$$$, so names freed by
// the gateway are used again.
//
// Ownership: the reservation handle stays open (sharing read, write and
// delete, so the page can be written, relayed and deleted) until the unit's
// finalisation, when the library unloads, after the gateway has read and
// deleted the file. A page file whose handle is open anywhere belongs to a
// living request and is never touched; one that can be opened sharing
// nothing has no living owner (its gateway died before deleting it) and is
// reclaimed: removed through that exclusive handle and created anew.
#pragma once

#include <string>

// Folder in which UniqueFileName forms its names; empty (the current folder)
// unless someone sets it.
extern std::string TempDir;

// The longest full path of a page file: it travels back as a Short string.
inline constexpr size_t MaxPageFilePath = 255;

// Full path of the first "TMP<n>.$$$" (n = 0 .. 998) that could be created
// new, or reclaimed from a dead owner; empty text when every name is taken by
// a living request's file or a folder, and when the full path of the next
// name to try would be longer than MaxPageFilePath.
std::string UniqueFileName();
// The unit's finalisation: closes this process's reservation handles. Runs
// by itself when the library unloads (or a program that links the unit
// directly exits); a program that links the unit and plays many library
// processes in one calls it at the end of each.
void FileuFinalization();
// `folder` followed by PathDelim, unless it is empty or already ends with
// one (where PathDelim is "\", also unless it is a bare drive such as "C:").
std::string AddBackslash(const std::string& folder);
// The full path of `name`, as GetFullPathNameA forms it (relative names from
// the current folder).
std::string ExpandName(const std::string& name);
