// PropUtl: settings in INI files, in two independent halves.
//
// The published-property settings (IniComponentProps, FixDecimalSeparator)
// keep a component's published properties in one INI section; the library
// SvdWeb links them. The typed values (StrToVar ... IniReadWriteVar) keep
// single variables of simple kinds, chosen by a type letter; the gateway
// SvdCGI links them. Before changing anything: neither half may call into the
// other, and the unit must have no namespace-scope object with a constructor,
// because each deliverable relies on the linker dropping the half it does not
// call (function sections + --gc-sections); a global constructor would keep
// its half alive in both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vcl/Classes.h"
#include "vcl/IniFiles.h"

// ---- Published-property settings -------------------------------------------

// Loads (`load` true) or saves the published properties of `comp`, from
// position `firstIndex` of its property list on, in the section named after
// the component (its Name, or its class name when it has none) of the INI
// file `iniName` with its extension made ".INI" (the module INI file when
// `iniName` is empty). One key per property; integer, enumeration and set
// kinds as signed decimal numbers, floating point as general decimal text
// with the locale decimal separator, strings as text, other kinds skipped;
// values cut to 255 characters; only non-empty values are written or loaded.
// Raises EConvertError for a text not in the strict integer or floating-point
// form, EOverflow for a number beyond a floating-point property's range, the
// setter's error for a refused value (EComponentError for Name) and
// EIniFileException "Unable to write to %s" for a refused write. Nothing done
// before a failure is rolled back. A nil component does nothing.
void IniComponentProps(TComponent* comp, int32_t firstIndex, const std::string& iniName, bool load);

// The text with its first foreign decimal separator replaced by the locale's
// ("." is foreign under a "," locale, "," under any other). The locale
// separator is read once per process ("." when it cannot be read).
std::string FixDecimalSeparator(const std::string& text);

// ---- Typed values ------------------------------------------------------------
//
// Type letters (lower case only): b 8-bit unsigned, c one character, d and r
// double, g single, h 16-bit value as four hexadecimal digits, i 16-bit
// signed, l 32-bit signed, p zero-terminated text held in the variable (a
// char buffer of `capacity` bytes), s ShortString, w 16-bit unsigned.
// `capacity` matters for `p` only: a text that does not fit is cut so that
// its terminating zero still fits, and nothing beyond `capacity` bytes is
// read or written (capacity 0: nothing at all).

// The default handed to ReadString: getting it back means the key is missing.
inline constexpr const char IniNoValue[] = "#@#x$%$$x.";
inline constexpr uint8_t IniModeRead = 0, IniModeWrite = 1;

// Trims characters of code 32 or less from both ends of `text` and stores it
// into `var` by the letter. Numbers that do not convert store the value of
// the digits read before the first character that does not fit; integers
// keep their low 8/16 bits. An empty `c` text leaves the variable unchanged.
// Raises Exception "PropUtl.StrToVar invalid PropType" for another letter and
// EOverflow "Floating point overflow" for a number beyond a d, r or g range.
void StrToVar(const std::string& text, void* var, char propType, size_t capacity = 0);
// The text of `var` by the letter; Exception "PropUtl.VarToStr invalid
// PropType" (with `text` left empty) for another letter.
void VarToStr(const void* var, std::string& text, char propType, size_t capacity = 0);

// 23 characters: sign position, 15 significant digits as d.dddddddddddddd,
// "E", exponent sign and four exponent digits; "." whatever the locale.
// "Nan", "+Inf", "-Inf" right-aligned to 23 characters.
std::string RealToText(double value);
// Decimal text to a number computed in extended precision. A text that is
// not wholly a number gives the number made of all the mantissa digits read
// before the first character that does not fit (no sign, point or exponent).
// Raises EOverflow for a number beyond the extended range.
long double TextToReal(std::string_view text);

// The section name without one leading "[" and one trailing "]".
std::string StripBrackets(const std::string& section);

// Reads `key` of `section` (brackets stripped) into `var`; a missing key
// leaves the variable as it was.
void IniReadVar(TCustomIniFile* ini, const std::string& section, const std::string& key, void* var,
                char propType, size_t capacity = 0);
// Writes the text of `var` under `key`, also when it is empty; an invalid
// letter raises before anything is written.
void IniWriteVar(TCustomIniFile* ini, const std::string& section, const std::string& key,
                 const void* var, char propType, size_t capacity = 0);
// IniReadVar for IniModeRead, IniWriteVar for IniModeWrite, nothing for any
// other mode; with no `ini` object a TIniFile on the module INI file is used
// for this one call.
void IniReadWriteVar(TCustomIniFile* ini, uint8_t mode, const std::string& section,
                     const std::string& key, void* var, char propType, size_t capacity = 0);
