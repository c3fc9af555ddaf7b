// WinUtl: small file, text and environment helpers of both deliverables.
//
// The library uses GetModuleIniName, NextToken, SplitString and ForceDirs;
// the gateway uses GetModuleIniName, FreeObj, GetEnvVar and SetEnvVar.
// GetModuleIniName names the settings file of the module whose code calls
// it (SvdWeb.INI inside SvdWeb.so, SvdCGI.INI inside SvdCGI), because the
// platform layer answers "this module" per module; it depends on the current
// folder at the moment of the call.
#pragma once

#include <bitset>
#include <string>
#include <string_view>

#include "vcl/Classes.h"

// A set of 8-bit characters, one bit per character code.
using TCharSet = std::bitset<256>;
TCharSet CharSet(std::string_view chars);

// The full path of the module's INI file: the module's file name with its
// extension made ".INI", in the current folder when a file of that name is
// there, else in the module's folder (whether it exists or not).
std::string GetModuleIniName();

// Cuts the next piece off `rest` at the first delimiter (which is dropped).
// False, with `piece` untouched, when `rest` is already empty.
bool NextToken(const TCharSet& delims, std::string& piece, std::string& rest);
// Clears `list` and fills it with the pieces of `text`; a single delimiter at
// the end adds no empty piece. True when the list holds a piece.
bool SplitString(const TCharSet& delims, const std::string& text, TStrings& list);
// Creates every missing folder of `path` that is followed by a PathDelim (the
// text after the last delimiter is not created). False at the first folder
// that cannot be created; a folder another process made meanwhile counts.
bool ForceDirs(const std::string& path);

// Destroys the object a variable refers to and leaves the variable nullptr.
template <class T> void FreeObj(T*& obj) {
  T* old = obj;
  obj = nullptr;
  delete old;
}

// The variable's value; the empty text when it is missing or empty.
std::string GetEnvVar(const std::string& name);
// True when the platform accepted the change; an empty value sets the empty
// text (never removes the variable).
bool SetEnvVar(const std::string& name, const std::string& value);
