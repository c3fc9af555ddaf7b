// Fileu: names for the temporary page files and path helpers.
//
// UniqueFileName reserves the name it returns by creating the file
// exclusively (empty), so two gateway processes that build a page at the same
// moment in one folder never receive the same name; the caller overwrites the
// file with the page. Each call starts again at TMP0.$$$, so names freed by
// the gateway are used again.
#pragma once

#include <string>

// Folder in which UniqueFileName forms its names; empty (the current folder)
// unless someone sets it.
extern std::string TempDir;

// Full path of the first "TMP<n>.$$$" (n = 0 .. 998) that could be created
// new; empty text when every name is taken by a file or a folder.
std::string UniqueFileName();
// `folder` followed by PathDelim, unless it is empty or already ends with
// one (where PathDelim is "\", also unless it is a bare drive such as "C:").
std::string AddBackslash(const std::string& folder);
// The full path of `name`, as GetFullPathNameA forms it (relative names from
// the current folder).
std::string ExpandName(const std::string& name);
