// Text helpers of both deliverables: TextToInt, BinHex, the tokenisers,
// AddBackslash, the environment variables and FreeObj.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/BinHex.h"
#include "common/Fileu.h"
#include "common/TextToInt.h"
#include "common/WinUtl.h"
#include "vcl/SysUtils.h"
#include "win32/winfiles.h"

namespace {

struct IntCase {
  std::string text;
  int32_t value;
  bool ok;
};

// Each row gives a text, the value TextToInt must return and whether it must report success. A
// blank before the number is skipped but one after it fails. "$", "x" and "0x" prefixes read
// hexadecimal, and eight hex digits wrap into the signed range, so "$FFFFFFFF" gives -1.
TEST(TextToInt, TableOfTexts) {
  const std::vector<IntCase> cases = {
      {"0", 0, true},           {"07", 7, true},          {" 5", 5, true},
      {"5 ", 5, false},         {"", 0, false},           {"   ", 0, false},
      {"-1", -1, true},         {"+5", 5, true},          {"-", 0, false},
      {"+", 0, false},          {"3abc", 3, false},       {"abc", 0, false},
      {"$10", 16, true},        {"x1f", 31, true},        {"X1F", 31, true},
      {"0x1f", 31, true},       {"0X1F", 31, true},       {"0x", 0, false},
      {"$", 0, false},          {"-$5", 0, false},        {"$FFFFFFFF", -1, true},
      {"$7FFFFFFF", 2147483647, true},                    {"$80000000", INT32_MIN, true},
      {"$000000000012", 18, true},                        {"$123456789", 305419896, false},
      {"$12G4", 0x12, false},   {"2147483647", 2147483647, true},
      {"2147483648", INT32_MIN, false},                   {"-2147483648", INT32_MIN, true},
      {"-2147483649", 2147483647, false},                 {"99999999999", 999999999, false},
      {"4294967295", 429496729, false},                         {"1 2", 1, false},
      {"-12a", 12, false},      {"\t5", 0, false},        {"%35", 0, false},
  };
  for (const IntCase& c : cases) {
    // The position starts at -7, which is not zero, so a row expecting success passes only if
    // TextToInt writes zero there.
    int32_t errorPos = -7;
    EXPECT_EQ(TextToInt(c.text, errorPos), c.value) << "'" << c.text << "'";
    EXPECT_EQ(errorPos == 0, c.ok) << "'" << c.text << "' error position " << errorPos;
  }
}

// Positions count from one. In "12x4" the 'x' is third, and in "  ab" the 'a' after two blanks is
// third. Empty text still reports a nonzero position, because zero means success.
TEST(TextToInt, ErrorPositionIsThePlaceOfTheCharacterThatDidNotFit) {
  int32_t pos;
  TextToInt("12x4", pos);
  EXPECT_EQ(pos, 3);
  TextToInt("  ab", pos);
  EXPECT_EQ(pos, 3);
  TextToInt("", pos);
  EXPECT_NE(pos, 0);
}

TEST(BinHex, WordToHexWritesFourUpperCaseDigits) {
  const std::vector<std::pair<uint16_t, std::string>> cases = {
      {0, "0000"}, {255, "00FF"}, {43981, "ABCD"}, {65535, "FFFF"}, {0x1234, "1234"}};
  // Every value, the zero included, comes back padded to four digits with letters in upper case.
  for (const auto& [value, text] : cases) EXPECT_EQ(WordToHex(value).Str(), text) << value;
}

TEST(BinHex, TrimBlanksCutsAfterTheLeadingBlanks) {
  // Only spaces are cut at either end, so a leading tab stays, as the "\t1 " row shows.
  EXPECT_EQ(TrimBlanks("  1f  "), "1f");
  EXPECT_EQ(TrimBlanks("   "), "");
  EXPECT_EQ(TrimBlanks(""), "");
  EXPECT_EQ(TrimBlanks("\t1 "), "\t1");
  // The result holds at most 255 characters, so 300 letters come back as 255.
  EXPECT_EQ(TrimBlanks(std::string(300, 'a')), std::string(255, 'a'));
  // The cut comes first: the blanks it leaves at the end go as well.
  EXPECT_EQ(TrimBlanks("  " + std::string(250, 'a') + std::string(10, ' ') + "b"), std::string(250, 'a'));
}

// Reading stops at the first character that is no hex digit, so "12G4" gives 18 and "1 2" gives 1.
// A sign, a "$" or "0x" prefix, or a leading tab gives 0.
TEST(BinHex, HexToIntTable) {
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"  1f  ", 31}, {"ABCD", 43981}, {"abcd", 43981},   {"12G4", 18}, {"1 2", 1},
      {"123456789", 305419896},        {"000000000012", 18}, {"FFFFFFFF", -1},
      {"80000000", INT32_MIN},          {"", 0},          {"   ", 0},   {"-5", 0},
      {"$10", 0},     {"0x10", 0},     {"G", 0},          {"0010", 16}, {"\t1", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(HexToInt(text), value) << "'" << text << "'";
}

// Copies the list into a vector so a whole result compares in one EXPECT_EQ and prints on failure.
std::vector<std::string> Pieces(const TStrings& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
  return out;
}

TEST(SplitString, TableOfTexts) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,b,", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {",a", {"", "a"}},
      {",", {""}},
      {"a,,", {"a", ""}},
      {"a, b", {"a", " b"}},
      {"Channel 1,Channel 2,Channel 3", {"Channel 1", "Channel 2", "Channel 3"}},
  };
  const TCharSet comma = CharSet(",");
  for (const Case& c : cases) {
    TStringList list;
    // The stale entry must be gone afterwards, which shows SplitString empties the list before
    // filling it.
    list.Add("left over");
    // The result is true just when at least one piece comes out. A trailing delimiter adds no
    // empty piece, but a leading or inner one does, so "a,," gives "a" and "".
    EXPECT_EQ(SplitString(comma, c.text, list), !c.pieces.empty()) << "'" << c.text << "'";
    EXPECT_EQ(Pieces(list), c.pieces) << "'" << c.text << "'";
  }
}

TEST(SplitString, EveryCharacterOfTheSetDelimitsAndHighCodesWork) {
  TStringList list;
  // Both characters of the set split the text, and the byte 0xE9 above 127 is matched like ';'.
  EXPECT_TRUE(SplitString(CharSet(";\xE9"), "a;b\xE9" "c", list));
  EXPECT_EQ(Pieces(list), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(NextToken, EmptyRestLeavesThePieceAlone) {
  // NextToken with an empty rest returns false and leaves piece unchanged. Otherwise it moves the
  // text before the first delimiter into piece and keeps what follows the delimiter in rest.
  std::string piece = "kept", rest;
  EXPECT_FALSE(NextToken(CharSet(","), piece, rest));
  EXPECT_EQ(piece, "kept");
  rest = "x,y";
  EXPECT_TRUE(NextToken(CharSet(","), piece, rest));
  EXPECT_EQ(piece, "x");
  EXPECT_EQ(rest, "y");
}

TEST(AddBackslash, AppendsPathDelimUnlessPresent) {
  // Where the delimiter is "\" a bare drive "C:" names a folder already;
  // elsewhere it is an ordinary name. The other slash is no delimiter.
  const std::string d(1, PathDelim);
  // Only a backslash delimiter makes "C:" a drive. With "/" as the delimiter it gets one appended
  // like any name.
  const bool drives = PathDelim == '\\';
  const std::string other = drives ? "/" : "\\";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {d, d}, {d + "a" + d, d + "a" + d}, {"a", "a" + d}, {d + "a" + d + "b", d + "a" + d + "b" + d},
      {"C:", drives ? "C:" : "C:" + d}, {"C:x", "C:x" + d}, {"a" + other, "a" + other + d}};
  for (const auto& [in, out] : cases) EXPECT_EQ(AddBackslash(in), out) << "'" << in << "'";
}

TEST(ExpandName, RelativeNamesAreTakenFromTheCurrentFolder) {
  // The run must set SVD_TEST_DIR to the current folder; without it the test stops here.
  char* cwd = getenv("SVD_TEST_DIR");
  ASSERT_NE(cwd, nullptr);
  const std::string d(1, PathDelim);
  EXPECT_EQ(ExpandName("x.txt"), std::string(cwd) + d + "x.txt");
  EXPECT_EQ(ExpandName("./a/../b"), std::string(cwd) + d + "b");
  // A rooted name without a drive is on the current folder's drive.
  const std::string root = PathDelim == '\\' ? std::string(cwd).substr(0, 2) : "";
  EXPECT_EQ(ExpandName(d + "abs" + d + "." + d + "x"), root + d + "abs" + d + "x");
}

// Whether the process environment holds the variable, also with an empty
// value. Windows' C run-time keeps a copy of its own (getenv) that does not
// follow SetEnvironmentVariableA, so there the system is asked.
bool EnvironmentHolds(const char* name) {
#ifdef _WIN32
  char buffer[2];
  // The last error is cleared first because an empty value also returns 0. Only
  // ERROR_ENVVAR_NOT_FOUND marks a missing variable, and a value too long for the buffer returns
  // its needed size, so two bytes suffice.
  SetLastError(ERROR_SUCCESS);
  return GetEnvironmentVariableA(name, buffer, sizeof buffer) > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
#else
  const char* value = getenv(name);
  return value != nullptr;
#endif
}

TEST(EnvVar, RoundTripAndEmptyValues) {
  // An unset variable reads as empty text, the same as an empty value; EnvironmentHolds tells the
  // two apart.
  EXPECT_EQ(GetEnvVar("SVD_H1_NOT_SET"), "");
  EXPECT_FALSE(EnvironmentHolds("SVD_H1_NOT_SET"));
  EXPECT_TRUE(SetEnvVar("SVD_H1_VAR", "value with blanks"));
  EXPECT_EQ(GetEnvVar("SVD_H1_VAR"), "value with blanks");
  // An empty value sets the empty text; the variable stays.
  EXPECT_TRUE(SetEnvVar("SVD_H1_VAR", ""));
  EXPECT_EQ(GetEnvVar("SVD_H1_VAR"), "");
  EXPECT_TRUE(EnvironmentHolds("SVD_H1_VAR"));
  // An empty name and a name holding '=' are both refused.
  EXPECT_FALSE(SetEnvVar("", "x"));
  EXPECT_FALSE(SetEnvVar("A=B", "x"));
}

TEST(EnvVar, LongValuesAreReadWhole) {
  // Lengths either side of 260 and one far larger are tried. The closing 'e' makes a value cut
  // short by any count differ from the expected one.
  for (size_t len : {1u, 258u, 259u, 260u, 261u, 5000u}) {
    std::string value(len, 'v');
    value.back() = 'e';
    ASSERT_TRUE(SetEnvVar("SVD_H1_LONG", value));
    EXPECT_EQ(GetEnvVar("SVD_H1_LONG"), value) << len;
  }
}

// The destructor bumps the caller's counter, so the test sees how often FreeObj destroyed the
// object.
struct Counted : TObject {
  explicit Counted(int& deaths) : deaths_(deaths) {}
  ~Counted() override { ++deaths_; }
  int& deaths_;
};

TEST(FreeObj, DestroysOnceAndLeavesNull) {
  int deaths = 0;
  TObject* obj = new Counted(deaths);
  // FreeObj destroys the object and sets the caller's pointer to null. The second call then finds
  // null and destroys nothing.
  FreeObj(obj);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(deaths, 1);
  FreeObj(obj);
  EXPECT_EQ(deaths, 1);
}

}  // namespace
