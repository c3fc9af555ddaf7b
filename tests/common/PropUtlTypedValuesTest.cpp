// Typed values in INI files (PropUtl, the gateway's half): the text of each
// type letter both ways, the floating-point texts, section brackets, and the
// read/write operations on real INI files.
//
// Variables sit in buffers pre-filled with a sentinel byte, so a conversion
// that writes past its variable's width (or past a `p` capacity) shows.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "common/PropUtl.h"
#include "support/TestSupport.h"
#include "vcl/IniFiles.h"

namespace {

// Fill byte for every Slot; a byte still equal to it was not written by the conversion.
constexpr unsigned char Sentinel = 0xEE;

// 16 bytes hold the widest variable (8 bytes), with room beyond it where an overrun would change
// the sentinel.
struct Slot {
  unsigned char bytes[16];
  Slot() { std::memset(bytes, Sentinel, sizeof bytes); }
  // True when every byte from `from` to the end still holds the sentinel; a `from` of 0 means
  // nothing at all was written.
  bool UntouchedFrom(size_t from) const {
    for (size_t i = from; i < sizeof bytes; ++i)
      if (bytes[i] != Sentinel) return false;
    return true;
  }
};

// Byte width of each letter's variable, where the default 8 serves 'd' and 'r'. It is used both to
// place values and to find where the untouched bytes must begin.
size_t Width(char letter) {
  switch (letter) {
    case 'b': case 'c': return 1;
    case 'h': case 'i': case 'w': return 2;
    case 'l': case 'g': return 4;
    default: return 8;
  }
}

// Reads the slot with the letter's own type and signedness ('b', 'h' and 'w' unsigned, 'i' and the
// default 'l' signed), so wrapped values show as stored; memcpy avoids alignment concerns.
int64_t IntegerIn(const Slot& s, char letter) {
  switch (letter) {
    case 'b': { uint8_t v; std::memcpy(&v, s.bytes, 1); return v; }
    case 'i': { int16_t v; std::memcpy(&v, s.bytes, 2); return v; }
    case 'h': case 'w': { uint16_t v; std::memcpy(&v, s.bytes, 2); return v; }
    default: { int32_t v; std::memcpy(&v, s.bytes, 4); return v; }
  }
}

TEST(TypedValues, IntegerLettersStoreTheLowBitsOfTheValue) {
  // Only the low bits are kept: 300 in one byte is 300 - 256 = 44, and 40000 in a signed 16-bit
  // value is 40000 - 65536 = -25536. Text after the digits is ignored ("12abc" gives 12) and
  // surrounding blanks are trimmed. 'h' reads bare hex with no prefix, so "12345" keeps 0x2345 =
  // 9029 and "$AB" gives 0.
  struct Case { char letter; const char* text; int64_t expected; } cases[] = {
      {'b', "300", 44},        {'b', "255", 255},     {'b', "256", 0},
      {'b', "-1", 255},        {'b', "$FF", 255},     {'b', "12abc", 12},
      {'b', "abc", 0},         {'b', " \t7\r\n", 7},  {'i', "40000", -25536},
      {'i', "-32768", -32768}, {'i', "32767", 32767}, {'w', "-1", 65535},
      {'w', "65536", 0},       {'w', "65535", 65535}, {'l', "0x10", 16},
      {'l', "-2147483648", -2147483648LL},            {'l', "\t42  ", 42},
      {'l', "99999999999", 999999999},                {'h', "ab", 171},
      {'h', "AB", 171},        {'h', " 00ab ", 171},  {'h', "$AB", 0},
      {'h', "0xAB", 0},        {'h', "12345", 9029},  {'h', "FFFF", 65535},
  };
  for (const auto& c : cases) {
    Slot s;
    StrToVar(c.text, s.bytes, c.letter);
    EXPECT_EQ(IntegerIn(s, c.letter), c.expected) << c.letter << " '" << c.text << "'";
    // Nothing past the letter's width may change.
    EXPECT_TRUE(s.UntouchedFrom(Width(c.letter))) << c.letter << " '" << c.text << "'";
  }
}

TEST(TypedValues, IntegerLettersWriteDecimalOrFourHexDigits) {
  // 'h' writes exactly four upper-case hex digits, zero-padded (171 is "00AB"); the other letters
  // write plain decimal.
  struct Case { char letter; int64_t value; const char* text; } cases[] = {
      {'b', 255, "255"},     {'b', 0, "0"},         {'i', -25536, "-25536"},
      {'i', 32767, "32767"}, {'w', 65535, "65535"}, {'l', -2147483648LL, "-2147483648"},
      {'l', 2147483647, "2147483647"},              {'h', 171, "00AB"},
      {'h', 0, "0000"},      {'h', 43981, "ABCD"},  {'h', 65535, "FFFF"},
  };
  for (const auto& c : cases) {
    Slot s;
    std::memcpy(s.bytes, &c.value, Width(c.letter));  // little-endian low bytes
    // "junk" shows that VarToStr replaces the text rather than appending to it.
    std::string text = "junk";
    VarToStr(s.bytes, text, c.letter);
    EXPECT_EQ(text, c.text) << c.letter << " " << c.value;
  }
}

TEST(TypedValues, RealToTextHasFifteenDigitsInTwentyThreeCharacters) {
  // Each text is 23 characters: a sign or blank, one digit, the point, 14 digits, "E", the
  // exponent's sign and four exponent digits (1+1+1+14+1+1+4). 0.1 + 0.2 shows as
  // 3.00000000000000E-0001 because only 15 digits are kept; NaN and the infinities are
  // right-aligned in the same width.
  struct Case { double value; const char* text; } cases[] = {
      {1.5, " 1.50000000000000E+0000"},
      {-0.001, "-1.00000000000000E-0003"},
      {0.0, " 0.00000000000000E+0000"},
      {-0.0, "-0.00000000000000E+0000"},
      {0.1 + 0.2, " 3.00000000000000E-0001"},
      {1e300, " 1.00000000000000E+0300"},
      {DBL_MAX, " 1.79769313486232E+0308"},
      {4.9406564584124654e-324, " 4.94065645841247E-0324"},
      {123456789012345678.0, " 1.23456789012346E+0017"},
      {std::numeric_limits<double>::quiet_NaN(), "                    Nan"},
      {HUGE_VAL, "                   +Inf"},
      {-HUGE_VAL, "                   -Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RealToText(c.value), c.text) << c.value;
    EXPECT_EQ(RealToText(c.value).size(), 23u);
    // 'd' and 'r' give the same text for the same double.
    for (char letter : {'d', 'r'}) {
      std::string text;
      VarToStr(&c.value, text, letter);
      EXPECT_EQ(text, c.text) << letter;
    }
  }
  // 0.1f widened to double shows the float's own binary error.
  const float tenth = 0.1f;
  std::string text;
  VarToStr(&tenth, text, 'g');
  EXPECT_EQ(text, " 1.00000001490116E-0001");
}

TEST(TypedValues, TextToRealReadsNumbersAndFallsBackToTheDigitsRead) {
  // A valid number reads as usual. For an invalid one, the result is the mantissa's digits read
  // before the stop, with point and sign dropped: "1.5x" gives 15, "-3x" gives 3, "1E5x" gives 1,
  // and "1,5" stops at the comma and gives 1.
  struct Case { const char* text; long double expected; } cases[] = {
      {"", 0},         {"  2.5", 2.5L},   {"-2.5e2", -250},   {"+4", 4},
      {".5", 0.5L},    {"1.", 1},         {".", 0},           {"-", 0},
      {"1E3", 1000},   {"1e-2", 0.01L},   {"1,5", 1},         {"1.5x", 15},
      {"-3x", 3},      {"2.5E", 25},      {"1.5E+x", 15},     {"abc", 0},
      {"12 ", 12},     {"1E5x", 1},       {"0.25E1", 2.5L},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToReal(c.text), c.expected) << "'" << c.text << "'";
  // 1E5000 is beyond the extended range, so it raises instead of falling back.
  EXPECT_THROW(TextToReal("1E5000"), EOverflow);
}

TEST(TypedValues, FloatLettersRoundTheExtendedValueToTheirKind) {
  // The extended value is rounded to the variable's kind: 1E-400 becomes 0.0 in a double without
  // error, and 3.4028235E38 becomes FLT_MAX. The digit fallback applies here too, so "1.5x" stores
  // 15.
  struct Case { char letter; const char* text; double expected; } cases[] = {
      {'d', " 3.00000000000000E-0001", 0.3},
      {'r', "-1.00000000000000E-0003", -0.001},
      {'d', "1E308", 1e308},
      {'d', "1E-400", 0.0},
      {'d', "1.5x", 15},
      {'g', " 1.00000001490116E-0001", static_cast<double>(0.1f)},
      {'g', "1E38", static_cast<double>(1e38f)},
      {'g', "3.4028235E38", static_cast<double>(FLT_MAX)},
  };
  for (const auto& c : cases) {
    Slot s;
    StrToVar(c.text, s.bytes, c.letter);
    double got;
    if (c.letter == 'g') {
      float f;
      std::memcpy(&f, s.bytes, 4);
      got = f;
    } else {
      std::memcpy(&got, s.bytes, 8);
    }
    EXPECT_EQ(got, c.expected) << c.letter << " '" << c.text << "'";
    EXPECT_TRUE(s.UntouchedFrom(Width(c.letter)));
  }
}

TEST(TypedValues, OnlyFifteenDigitsPassAWriteAndARead) {
  const double sum = 0.1 + 0.2;
  // The premise: 0.1 + 0.2 is not exactly 0.3 as a double.
  ASSERT_NE(sum, 0.3);
  std::string text;
  VarToStr(&sum, text, 'd');
  double back = 0;
  StrToVar(text, &back, 'd');
  // 15 digits write "3.00000000000000E-0001", which reads back as 0.3, not as the original sum.
  EXPECT_EQ(back, 0.3);

  const float tenth = 0.1f;
  VarToStr(&tenth, text, 'g');
  float single = 0;
  StrToVar(text, &single, 'g');
  // The float's 15-digit text reads back to the same float.
  EXPECT_EQ(single, 0.1f);
}

TEST(TypedValues, FloatBeyondTheKindsRangeOverflowsAndKeepsTheVariable) {
  // Values beyond the double range (±1E400, 1E5000) or the float range (1E39, -3.5E38, past about
  // 3.4E38) raise EOverflow.
  struct Case { char letter; const char* text; } cases[] = {
      {'d', "1E400"}, {'r', "-1E400"}, {'g', "1E39"}, {'g', "-3.5E38"}, {'d', "1E5000"},
  };
  for (const auto& c : cases) {
    Slot s;
    try {
      StrToVar(c.text, s.bytes, c.letter);
      ADD_FAILURE() << c.letter << " '" << c.text << "' did not overflow";
    } catch (const EOverflow& e) {
      EXPECT_EQ(e.Message, "Floating point overflow");
    }
    // On overflow, not a single byte is written.
    EXPECT_TRUE(s.UntouchedFrom(0)) << c.letter << " '" << c.text << "'";
  }
}

TEST(TypedValues, CharacterTakesTheFirstCharacterAndAnEmptyTextKeepsIt) {
  // The first character after leading blanks is stored; an empty or all-blank text keeps the old
  // character, here 'k'.
  struct Case { const char* text; char expected; } cases[] = {
      {"xyz", 'x'}, {"  q ", 'q'}, {"", 'k'}, {" \t\r\n", 'k'},
  };
  for (const auto& c : cases) {
    Slot s;
    s.bytes[0] = 'k';
    StrToVar(c.text, s.bytes, 'c');
    EXPECT_EQ(static_cast<char>(s.bytes[0]), c.expected) << "'" << c.text << "'";
    EXPECT_TRUE(s.UntouchedFrom(1));
  }
  const char q = 'Q';
  std::string text;
  VarToStr(&q, text, 'c');
  EXPECT_EQ(text, "Q");
}

TEST(TypedValues, ZeroTerminatedTextIsCutToItsCapacityWithTheZeroKept) {
  // The text is trimmed first, and the capacity counts the terminating zero. Capacity 8 holds 7
  // characters, so "01234567" loses its last one; capacity 1 holds only the zero.
  struct Case { const char* text; size_t capacity; const char* stored; } cases[] = {
      {"hello", 8, "hello"},   {"  hello\t", 8, "hello"}, {"0123456789", 8, "0123456"},
      {"01234567", 8, "0123456"}, {"0123456", 8, "0123456"}, {"abc", 1, ""},
      {"", 8, ""},
  };
  for (const auto& c : cases) {
    Slot s;
    StrToVar(c.text, s.bytes, 'p', c.capacity);
    const size_t n = std::strlen(c.stored);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.bytes), n), c.stored) << c.text;
    EXPECT_EQ(s.bytes[n], '\0') << c.text;
    EXPECT_TRUE(s.UntouchedFrom(n + 1)) << c.text;
  }
  Slot s;
  // Capacity 0 writes not even the zero.
  StrToVar("abc", s.bytes, 'p', 0);
  EXPECT_TRUE(s.UntouchedFrom(0));
}

TEST(TypedValues, ZeroTerminatedTextIsReadUpToItsFirstZeroWithinTheCapacity) {
  const char text[] = {'a', 'b', '\0', 'c', 'd'};
  std::string out;
  // Reading stops at the first zero, giving "ab" although 'c' and 'd' follow within the capacity.
  VarToStr(text, out, 'p', sizeof text);
  EXPECT_EQ(out, "ab");
  // No zero inside the buffer: the reading stops at its end (an exact-size
  // heap block, so a read beyond it shows under the address sanitizer).
  auto* full = new char[4]{'w', 'x', 'y', 'z'};
  VarToStr(full, out, 'p', 4);
  EXPECT_EQ(out, "wxyz");
  delete[] full;
  // Capacity 0 reads nothing.
  VarToStr(text, out, 'p', 0);
  EXPECT_EQ(out, "");
}

TEST(TypedValues, ShortStringKeepsTheTrimmedTextUpTo255Characters) {
  // The text is trimmed of blanks and tabs and cut at 255, and the previous content is replaced in
  // full.
  struct Case { std::string text; std::string stored; } cases[] = {
      {"  C:\\lib\\  ", "C:\\lib\\"},
      {"\tlib\t", "lib"},
      {std::string(300, 'a'), std::string(255, 'a')},
      {"", ""},
  };
  for (const auto& c : cases) {
    ShortString s = ToShortString("previous");
    StrToVar(c.text, &s, 's');
    EXPECT_EQ(s.Str(), c.stored);
    std::string out;
    VarToStr(&s, out, 's');
    EXPECT_EQ(out, c.stored);
  }
}

TEST(TypedValues, InvalidLettersRaiseAndTouchNothing) {
  // Letters are case-sensitive, so 'S' and 'B' are refused although 's' and 'b' work; the base
  // Exception class is raised.
  for (char letter : {'S', 'B', 'x', 'a', '\0', 'z'}) {
    Slot s;
    try {
      StrToVar("12", s.bytes, letter);
      ADD_FAILURE() << letter;
    } catch (const Exception& e) {
      EXPECT_EQ(e.ClassName(), "Exception");
      EXPECT_EQ(e.Message, "PropUtl.StrToVar invalid PropType");
    }
    EXPECT_TRUE(s.UntouchedFrom(0));
    std::string text = "junk";
    try {
      VarToStr(s.bytes, text, letter);
      ADD_FAILURE() << letter;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, "PropUtl.VarToStr invalid PropType");
    }
    // The text is emptied even though the conversion failed.
    EXPECT_EQ(text, "");
  }
}

TEST(TypedValues, StripBracketsDropsOneBracketAtEachEnd) {
  // Only a bracket at the very first or last position goes. A leading blank keeps "[" at the left
  // (" [Env]" gives " [Env"), inner blanks stay, and doubled brackets lose one at each end.
  struct Case { const char* in; const char* out; } cases[] = {
      {"Env", "Env"},       {"[Env]", "Env"}, {"[Env", "Env"}, {"Env]", "Env"},
      {"[[Env]]", "[Env]"}, {"[", ""},        {"]", ""},       {"[]", ""},
      {" [Env]", " [Env"},  {"", ""},         {"[ Env ]", " Env "},
  };
  for (const auto& c : cases) EXPECT_EQ(StripBrackets(c.in), c.out) << "'" << c.in << "'";
}

// ---- Reading and writing INI files -------------------------------------------

TEST(TypedValuesIni, WrittenValuesReadBackThroughAnySpellingOfTheSection) {
  TIniFile ini(svdtest::ProfileName("typed.INI"));
  const uint8_t b = 200;
  const int16_t i = -12345;
  const uint16_t h = 0xBEEF;
  const double d = -0.001;
  const ShortString s = ToShortString("C:\\lib\\");
  // Every spelling of the section lands in the same [Env] section, since one bracket is stripped
  // at each end.
  IniWriteVar(&ini, "[Env]", "B", &b, 'b');
  IniWriteVar(&ini, "Env", "I", &i, 'i');
  IniWriteVar(&ini, "[Env", "H", &h, 'h');
  IniWriteVar(&ini, "Env]", "D", &d, 'd');
  IniWriteVar(&ini, "[Env]", "S", &s, 's');
  // The raw texts confirm the formats: 'h' as four hex digits, and 'd' in the 23-character form
  // with no leading blank for a negative value.
  EXPECT_EQ(ini.ReadString("Env", "H", "?"), "BEEF");
  EXPECT_EQ(ini.ReadString("Env", "D", "?"), "-1.00000000000000E-0003");

  // The variables start at zero, so each check shows a value that was actually loaded.
  uint8_t b2 = 0;
  int16_t i2 = 0;
  uint16_t h2 = 0;
  double d2 = 0;
  ShortString s2 = ToShortString("");
  IniReadVar(&ini, "Env]", "B", &b2, 'b');
  IniReadVar(&ini, "[Env", "I", &i2, 'i');
  IniReadVar(&ini, "[Env]", "H", &h2, 'h');
  IniReadVar(&ini, "Env", "D", &d2, 'd');
  IniReadVar(&ini, "Env", "S", &s2, 's');
  EXPECT_EQ(b2, b);
  EXPECT_EQ(i2, i);
  EXPECT_EQ(h2, h);
  EXPECT_EQ(d2, d);
  EXPECT_EQ(s2.Str(), s.Str());
}

TEST(TypedValuesIni, MissingKeyKeepsTheVariableAndAnEmptyKeyEmptiesIt) {
  svdtest::WriteFile("typed.INI",
                     "[Env]\r\nEmpty=\r\nMarker=#@#x$%$$x.\r\nPadded=  C:\\lib\\  \r\n");
  TIniFile ini(svdtest::ProfileName("typed.INI"));
  struct Case { const char* section; const char* key; const char* expected; } cases[] = {
      {"Env", "Missing", "kept"},     {"Other", "Empty", "kept"},
      {"Env", "Marker", "kept"},      {"Env", "Empty", ""},
      {"Env", "Padded", "C:\\lib\\"},
  };
  // A missing key or section keeps the variable, an empty key empties it, and the padded value is
  // trimmed.
  for (const auto& c : cases) {
    ShortString s = ToShortString("kept");
    IniReadVar(&ini, c.section, c.key, &s, 's');
    EXPECT_EQ(s.Str(), c.expected) << c.section << "/" << c.key;
  }
  // A file that does not exist behaves like a missing key and is not created by reading.
  TIniFile absent(svdtest::ProfileName("absent.INI"));
  ShortString s = ToShortString("kept");
  IniReadVar(&absent, "Env", "Empty", &s, 's');
  EXPECT_EQ(s.Str(), "kept");
  EXPECT_FALSE(svdtest::FileExists("absent.INI"));
}

TEST(TypedValuesIni, EmptyTextIsWrittenAsAKey) {
  TIniFile ini(svdtest::ProfileName("typed.INI"));
  const ShortString empty = ToShortString("");
  IniWriteVar(&ini, "Env", "SvdWebDLLDir", &empty, 's');
  EXPECT_EQ(ini.ReadString("Env", "SvdWebDLLDir", IniNoValue), "");
}

TEST(TypedValuesIni, InvalidLetterRaisesOnlyForAPresentKeyAndWritesNothing) {
  svdtest::WriteFile("typed.INI", "[Env]\r\nKey=abc\r\n");
  TIniFile ini(svdtest::ProfileName("typed.INI"));
  ShortString s = ToShortString("kept");
  // For a missing key the read returns before the letter is checked, so there is no error.
  EXPECT_NO_THROW(IniReadVar(&ini, "Env", "Missing", &s, 'S'));
  try {
    IniReadVar(&ini, "Env", "Key", &s, 'S');
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "PropUtl.StrToVar invalid PropType");
  }
  EXPECT_EQ(s.Str(), "kept");

  TIniFile fresh(svdtest::ProfileName("fresh.INI"));
  try {
    // The write fails while converting, before anything reaches the file, so fresh.INI is never
    // made.
    IniWriteVar(&fresh, "Env", "Key", &s, 'S');
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "PropUtl.VarToStr invalid PropType");
  }
  EXPECT_FALSE(svdtest::FileExists("fresh.INI"));
}

TEST(TypedValuesIni, ModeChoosesReadWriteOrNothing) {
  TIniFile ini(svdtest::ProfileName("typed.INI"));
  int32_t value = 77;
  IniReadWriteVar(&ini, IniModeWrite, "[Env]", "L", &value, 'l');
  EXPECT_EQ(ini.ReadString("Env", "L", "?"), "77");  // the given object is still the caller's
  value = 0;
  IniReadWriteVar(&ini, IniModeRead, "[Env]", "L", &value, 'l');
  EXPECT_EQ(value, 77);

  const std::string before = svdtest::ReadFile("typed.INI");
  // Modes 2, 3 and 255 do nothing: no read, no write, and no file is created for a fresh object.
  for (uint8_t mode : {2, 3, 255}) {
    value = 5;
    IniReadWriteVar(&ini, mode, "Env", "L", &value, 'l');
    IniReadWriteVar(&ini, mode, "Env", "New", &value, 'l');
    EXPECT_EQ(value, 5);
  }
  EXPECT_EQ(svdtest::ReadFile("typed.INI"), before);
  TIniFile fresh(svdtest::ProfileName("fresh.INI"));
  IniReadWriteVar(&fresh, 2, "Env", "L", &value, 'l');
  EXPECT_FALSE(svdtest::FileExists("fresh.INI"));
}

TEST(TypedValuesIni, RefusedWriteRaisesUnableToWrite) {
  // A file stands where the INI file's folder should be: every user, root
  // included, is refused.
  svdtest::WriteFile("plainfile", "x");
  TIniFile ini(svdtest::ProfileName("plainfile/typed.INI"));
  const uint16_t w = 1;
  try {
    IniReadWriteVar(&ini, IniModeWrite, "Env", "W", const_cast<uint16_t*>(&w), 'w');
    ADD_FAILURE();
  } catch (const EIniFileException& e) {
    // The message names the INI file by its full profile name.
    EXPECT_EQ(e.Message, "Unable to write to " + svdtest::ProfileName("plainfile/typed.INI"));
  }
}

// Without an INI object the module INI file is used: named after this test
// program, and the one in the current folder wins over the program folder's.
// The file is made here first, so nothing is ever written beside the program.
TEST(TypedValuesIni, NoIniObjectUsesTheModuleIniFile) {
  const std::string exe = svdtest::ProgramFile();
  const std::string iniName = std::filesystem::path(exe).stem().string() + ".INI";
  const std::string besideProgram = (std::filesystem::path(exe).parent_path() / iniName).string();
  const bool besideBefore = svdtest::FileExists(besideProgram);
  // Blanks around the value show that the read trims it.
  svdtest::WriteFile(iniName, "[Env]\r\nSvdWebDLLDir=  /opt/svd/  \r\n");

  ShortString dir = ToShortString("");
  // A null INI object sends the read to the module INI file.
  IniReadWriteVar(nullptr, IniModeRead, "Env", "SvdWebDLLDir", &dir, 's');
  EXPECT_EQ(dir.Str(), "/opt/svd/");

  dir = ToShortString("/srv/lib/");
  IniReadWriteVar(nullptr, IniModeWrite, "Env", "SvdWebDLLDir", &dir, 's');
  // A new object reads the file from disk, showing that the write reached it.
  TIniFile check(svdtest::ProfileName(iniName));
  EXPECT_EQ(check.ReadString("Env", "SvdWebDLLDir", "?"), "/srv/lib/");
  EXPECT_EQ(svdtest::FileExists(besideProgram), besideBefore);
}

}  // namespace
