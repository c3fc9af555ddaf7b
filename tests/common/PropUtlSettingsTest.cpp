// Published-property settings (PropUtl, the library's half): a test
// component that publishes every kind the settings handle, and two they skip,
// saved to and loaded from real INI files; the strict number forms; what a
// failure leaves behind; the decimal separator under "." and, in a child
// process, under a "," locale.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "common/PropUtl.h"
#include "support/TestSupport.h"
#include "vcl/IniFiles.h"

namespace {

// Ordinals 0, 1 and 2. Shade is saved as its ordinal ("2" for shDark), and the same values serve
// as bit positions in Shades.
enum TShade : int32_t { shNone, shLight, shDark };

// One field per property kind; the defaults set here are what the tests look for after a load that
// skips a property, finds an empty key or stops on an error.
class TSettingsProbe : public TComponent {
  SVD_PUBLISHED_CLASS(TSettingsProbe)
 public:
  using TComponent::TComponent;
  // Default 7 is the value checked to see that a load left Count alone.
  int32_t Count = 7;
  bool Flag = false;
  TShade Shade = shNone;
  uint32_t Shades = 0;  // a set: one bit per TShade
  double Ratio = 0.5;
  float Gain = 1.0f;
  ShortString Short = ToShortString("short");
  // Letter (char) and Big (int64_t) are the two kinds the settings skip: they are neither written
  // on save nor changed on load.
  char Letter = 'a';
  int64_t Big = 5;
  std::string Label = "label";
};

// A set property: the class library describes it by its storage bits.
TPropInfo PublishedSet(const char* name, uint32_t TSettingsProbe::*field) {
  // Builds the descriptor by hand with tkSet and ordinal accessors, so the settings handle the
  // bits as one number: for shNone and shDark the bits 1 and 4 give "5".
  TPropInfo info;
  info.Name = name;
  info.Kind = tkSet;
  // The member pointer lets one helper serve any uint32_t field; the cast to int32_t here and back
  // in SetOrd leaves the bit pattern unchanged.
  info.GetOrd = [field](const TObject& o) {
    return static_cast<int32_t>(static_cast<const TSettingsProbe&>(o).*field);
  };
  info.SetOrd = [field](TObject& o, int32_t v) {
    static_cast<TSettingsProbe&>(o).*field = static_cast<uint32_t>(v);
  };
  return info;
}

// This order is the save and load order, after the two inherited properties Name and Tag. Index 0
// is Name, 1 is Tag, 2 is Count, and 12 is one past Label, which
// FirstPositionSkipsTheEarlierProperties relies on.
SVD_PUBLISH(TSettingsProbe, TComponent,
            Published("Count", &TSettingsProbe::Count),
            Published("Flag", &TSettingsProbe::Flag),
            Published("Shade", &TSettingsProbe::Shade),
            PublishedSet("Shades", &TSettingsProbe::Shades),
            Published("Ratio", &TSettingsProbe::Ratio),
            Published("Gain", &TSettingsProbe::Gain),
            Published("Short", &TSettingsProbe::Short),
            Published("Letter", &TSettingsProbe::Letter),
            Published("Big", &TSettingsProbe::Big),
            Published("Label", &TSettingsProbe::Label))

const char* const Section = "TSettingsProbe";

std::string Key(const std::string& file, const std::string& section, const std::string& key) {
  TIniFile ini(svdtest::ProfileName(file));
  return ini.ReadString(section, key, "<none>");
}

// What an exception of the settings said: class name and message.
template <class F> std::string Failure(F&& f) {
  // Only Exception and its subclasses are caught and turned into "ClassName: Message"; any other
  // throw leaves the test.
  try {
    f();
  } catch (const Exception& e) {
    return e.ClassName() + ": " + e.Message;
  }
  return "no exception";
}

TEST(PublishedSettings, NilComponentDoesNothing) {
  // A null component does nothing in either direction, and no file is made.
  IniComponentProps(nullptr, 0, svdtest::ProfileName("nil.ini"), false);
  IniComponentProps(nullptr, 0, svdtest::ProfileName("nil.ini"), true);
  // Both spellings are checked because the settings turn the given ".ini" into ".INI", and on a
  // case-sensitive file system these are two different files.
  EXPECT_FALSE(svdtest::FileExists("nil.INI"));
  EXPECT_FALSE(svdtest::FileExists("nil.ini"));
}

TEST(PublishedSettings, SaveWritesEveryHandledKindAndSkipsTheOthers) {
  TSettingsProbe p(nullptr);
  // Saves the defaults of a fresh component to show which keys get written.
  IniComponentProps(&p, 0, svdtest::ProfileName("probe.ini"), false);
  ASSERT_TRUE(svdtest::FileExists("probe.INI"));
  // Gain 1.0f comes out as "1" because the float text has no trailing zeros; Letter and Big stand
  // for the skipped kinds.
  struct Case { const char* key; const char* value; } cases[] = {
      {"Name", "<none>"},  // empty: not written
      {"Tag", "0"},        // written also at its default
      {"Count", "7"},   {"Flag", "0"},         {"Shade", "0"},    {"Shades", "0"},
      {"Ratio", "0.5"}, {"Gain", "1"},         {"Short", "short"}, {"Letter", "<none>"},
      {"Big", "<none>"}, {"Label", "label"},
  };
  for (const auto& c : cases) EXPECT_EQ(Key("probe.INI", Section, c.key), c.value) << c.key;
  // One key per property, in the order of the property list.
  const std::string text = svdtest::ReadFile("probe.INI");
  // Each check needs the earlier key to be present: a missing key gives npos, the largest
  // position, and fails EXPECT_LT.
  EXPECT_LT(text.find("Tag="), text.find("Count="));
  EXPECT_LT(text.find("Gain="), text.find("Short="));
  EXPECT_LT(text.find("Short="), text.find("Label="));
}

TEST(PublishedSettings, EveryHandledKindRoundTrips) {
  TSettingsProbe saved(nullptr);
  // Extreme and awkward values: a negative Tag, INT32_MAX for Count, and a tiny negative Ratio
  // that must come back bit for bit.
  saved.Tag = -42;
  saved.Count = 2147483647;
  saved.Flag = true;
  saved.Shade = shDark;
  // Bits 0 and 2 give 1 + 4 = 5, the number checked in the file below.
  saved.Shades = (1u << shNone) | (1u << shDark);
  saved.Ratio = -1.25e-7;
  saved.Gain = 0.1f;
  // The blank, '=', ';' and quotes check that values holding INI-special characters survive the
  // file.
  saved.Short = ToShortString("a b=c");
  saved.Label = "x;y \"z\"";
  saved.Letter = 'q';
  saved.Big = 1234567890123LL;
  IniComponentProps(&saved, 0, svdtest::ProfileName("roundtrip.ini"), false);
  EXPECT_EQ(Key("roundtrip.INI", Section, "Shades"), "5");
  EXPECT_EQ(Key("roundtrip.INI", Section, "Flag"), "1");
  EXPECT_EQ(Key("roundtrip.INI", Section, "Shade"), "2");

  // A fresh component loads, so every value checked was set by the file and not left over.
  TSettingsProbe loaded(nullptr);
  IniComponentProps(&loaded, 0, svdtest::ProfileName("roundtrip.ini"), true);
  EXPECT_EQ(loaded.Tag, -42);
  EXPECT_EQ(loaded.Count, 2147483647);
  EXPECT_TRUE(loaded.Flag);
  EXPECT_EQ(loaded.Shade, shDark);
  EXPECT_EQ(loaded.Shades, 5u);
  // Exact equality: the float text must carry enough digits to restore -1.25e-7 to the same
  // double.
  EXPECT_EQ(loaded.Ratio, -1.25e-7);
  EXPECT_EQ(loaded.Gain, 0.1f);
  EXPECT_EQ(loaded.Short.Str(), "a b=c");
  EXPECT_EQ(loaded.Label, "x;y \"z\"");
  EXPECT_EQ(loaded.Letter, 'a');  // skipped kinds keep their values
  EXPECT_EQ(loaded.Big, 5);
}

TEST(PublishedSettings, TheGeneralFloatFormatLoadsBack) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each value is paired with what loads back. 0.1 + 0.2 reloads as 0.3, and 1234567890123456789
  // reloads as 1.23456789012346e18, so the text keeps 15 significant digits; -0.0, both infinities
  // and NaN survive.
  struct Case { double value; double loaded; } cases[] = {
      {2.5, 2.5},         {-0.001, -0.001},  {0.1 + 0.2, 0.3},   {1e20, 1e20},
      {1.5e-300, 1.5e-300}, {123456789012345.0, 123456789012345.0},
      {1234567890123456789.0, 1.23456789012346e18},  {-0.0, -0.0},
      {HUGE_VAL, HUGE_VAL}, {-HUGE_VAL, -HUGE_VAL}, {nan, nan},
  };
  for (const auto& c : cases) {
    TSettingsProbe saved(nullptr);
    saved.Ratio = c.value;
    IniComponentProps(&saved, 0, svdtest::ProfileName("float.ini"), false);
    const std::string text = Key("float.INI", Section, "Ratio");
    // This process has no "," locale, so the saved text must use the point.
    EXPECT_EQ(text.find(','), std::string::npos) << text;
    TSettingsProbe loaded(nullptr);
    IniComponentProps(&loaded, 0, svdtest::ProfileName("float.ini"), true);
    // NaN never equals itself, so it is checked with isnan instead of EXPECT_EQ.
    if (std::isnan(c.loaded)) {
      EXPECT_TRUE(std::isnan(loaded.Ratio)) << text;
    } else {
      EXPECT_EQ(loaded.Ratio, c.loaded) << text;
      // signbit tells -0.0 from 0.0, which compare equal.
      EXPECT_EQ(std::signbit(loaded.Ratio), std::signbit(c.loaded)) << text;
    }
  }
}

TEST(PublishedSettings, FileNameGetsTheIniExtension) {
  // The folder named with a dot shows that only the file's own last extension is replaced, never a
  // dot in a folder name.
  std::filesystem::create_directory("d.x");
  const std::string d(1, PathDelim);
  // The last extension is swapped for ".INI" ("c.b.cfg" gives "c.b.INI"), a missing one is added,
  // and a trailing dot counts as an empty extension.
  struct Case { std::string given, file; } cases[] = {
      {"a.ini", "a.INI"}, {"b", "b.INI"}, {"c.b.cfg", "c.b.INI"}, {"d.x" + d + "e", "d.x" + d + "e.INI"},
      {"f.", "f.INI"},
  };
  for (const auto& c : cases) {
    TSettingsProbe p(nullptr);
    IniComponentProps(&p, 0, svdtest::ProfileName(c.given), false);
    EXPECT_TRUE(svdtest::FileExists(c.file)) << c.given;
    // Reading Count back proves the defaults were written under the new name, not just an empty
    // file.
    EXPECT_EQ(Key(c.file, Section, "Count"), "7") << c.given;
  }
}

TEST(PublishedSettings, SectionIsTheNameCutTo255OrTheClassName) {
  TSettingsProbe named(nullptr);
  // A named component saves under a section of its own name; an unnamed one uses the class name.
  named.SetName("Main1");
  named.Count = 3;
  IniComponentProps(&named, 0, svdtest::ProfileName("named.ini"), false);
  EXPECT_EQ(Key("named.INI", "Main1", "Name"), "Main1");
  EXPECT_EQ(Key("named.INI", "Main1", "Count"), "3");
  EXPECT_EQ(Key("named.INI", Section, "Count"), "<none>");

  TSettingsProbe longName(nullptr);
  // 300 characters are cut to 255, both in the section name and in the Name value.
  longName.SetName(std::string(300, 'N'));
  IniComponentProps(&longName, 0, svdtest::ProfileName("long.ini"), false);
  EXPECT_EQ(Key("long.INI", std::string(255, 'N'), "Name"), std::string(255, 'N'));
}

TEST(PublishedSettings, LoadedNameRenamesTheComponentForTheNextSave) {
  // The component starts unnamed, so the load reads the class-name section; the Name key inside it
  // renames the component.
  svdtest::WriteFile("probe.INI", "[TSettingsProbe]\r\nName=Main1\r\nCount=9\r\n");
  TSettingsProbe p(nullptr);
  IniComponentProps(&p, 0, svdtest::ProfileName("probe.ini"), true);
  EXPECT_EQ(p.Name(), "Main1");
  EXPECT_EQ(p.Count, 9);  // the section was settled before the name changed
  // The next save uses the new name as its section.
  IniComponentProps(&p, 0, svdtest::ProfileName("probe.ini"), false);
  EXPECT_EQ(Key("probe.INI", "Main1", "Name"), "Main1");
  EXPECT_EQ(Key("probe.INI", "Main1", "Count"), "9");
}

TEST(PublishedSettings, MissingSectionOrEmptyKeysKeepTheValues) {
  // A Count that sits only in another section, and empty keys in the right one, must all be
  // ignored.
  svdtest::WriteFile("probe.INI",
                     "[Other]\r\nCount=1\r\n[TSettingsProbe]\r\nCount=\r\nLabel=\r\nRatio=\r\n");
  TSettingsProbe p(nullptr);
  IniComponentProps(&p, 0, svdtest::ProfileName("probe.ini"), true);
  EXPECT_EQ(p.Count, 7);
  EXPECT_EQ(p.Label, "label");
  EXPECT_EQ(p.Ratio, 0.5);
  TSettingsProbe q(nullptr);
  // Loading from a file that does not exist keeps the defaults and must not create it.
  IniComponentProps(&q, 0, svdtest::ProfileName("absent.ini"), true);
  EXPECT_EQ(q.Count, 7);
  EXPECT_FALSE(svdtest::FileExists("absent.INI"));
}

TEST(PublishedSettings, EmptiedStringKeepsItsOldTextInTheFile) {
  TSettingsProbe p(nullptr);
  p.Label = "old";
  IniComponentProps(&p, 0, svdtest::ProfileName("emptied.ini"), false);
  // An empty string is not written, just like the empty Name. This save therefore leaves the
  // earlier "old" in place, and the next load brings it back.
  p.Label = "";
  IniComponentProps(&p, 0, svdtest::ProfileName("emptied.ini"), false);
  EXPECT_EQ(Key("emptied.INI", Section, "Label"), "old");
  IniComponentProps(&p, 0, svdtest::ProfileName("emptied.ini"), true);
  EXPECT_EQ(p.Label, "old");
}

TEST(PublishedSettings, ValuesAreCutTo255Characters) {
  // Count is 254 zeros then "12", which is 256 characters. The cut at 255 leaves 254 zeros and
  // "1", which loads as 1.
  svdtest::WriteFile("in.INI", "[TSettingsProbe]\r\nLabel=" + std::string(300, 'L') +
                                   "\r\nCount=" + std::string(254, '0') + "12\r\n");
  TSettingsProbe p(nullptr);
  IniComponentProps(&p, 0, svdtest::ProfileName("in.ini"), true);
  EXPECT_EQ(p.Label, std::string(255, 'L'));
  EXPECT_EQ(p.Count, 1);  // the digit 2 was past the cut

  // The 255-character cut applies on save too.
  p.Label = std::string(300, 'S');
  IniComponentProps(&p, 0, svdtest::ProfileName("out.ini"), false);
  EXPECT_EQ(Key("out.INI", Section, "Label"), std::string(255, 'S'));
}

TEST(PublishedSettings, FirstPositionSkipsTheEarlierProperties) {
  TSettingsProbe p(nullptr);
  p.SetName("P");
  // First position 2 skips Name (0) and Tag (1) on save.
  IniComponentProps(&p, 2, svdtest::ProfileName("first.ini"), false);
  EXPECT_EQ(Key("first.INI", "P", "Name"), "<none>");
  EXPECT_EQ(Key("first.INI", "P", "Tag"), "<none>");
  EXPECT_EQ(Key("first.INI", "P", "Count"), "7");

  svdtest::WriteFile("in.INI", "[P]\r\nTag=5\r\nCount=6\r\n");
  // The same holds on load: Tag=5 in the file is ignored and Tag stays 0.
  IniComponentProps(&p, 2, svdtest::ProfileName("in.ini"), true);
  EXPECT_EQ(p.Tag, 0);
  EXPECT_EQ(p.Count, 6);
  IniComponentProps(&p, -3, svdtest::ProfileName("in.ini"), true);  // below 0: from the first on
  EXPECT_EQ(p.Tag, 5);

  // 12 is one past the last of the twelve properties, so there is nothing to save and no file is
  // made; the load from 1000 likewise touches nothing.
  IniComponentProps(&p, 12, svdtest::ProfileName("past.ini"), false);
  IniComponentProps(&p, 1000, svdtest::ProfileName("past.ini"), true);
  EXPECT_FALSE(svdtest::FileExists("past.INI"));
}

TEST(PublishedSettings, IntegerKindsTakeOnlyTheStrictIntegerForm) {
  // Quoted values keep their blanks through the INI file.
  struct Case { const char* value; bool ok; int32_t expected; } cases[] = {
      {"16", true, 16},    {"\" 16\"", true, 16},  {"$10", true, 16},     {"0x10", true, 16},
      {"x10", true, 16},   {"X10", true, 16},      {"0X1f", true, 31},    {"+5", true, 5},
      {"-2147483648", true, -2147483647 - 1},      {"2147483647", true, 2147483647},
      {"$FFFFFFFF", true, -1},                     {"007", true, 7},
      {"16a", false, 0},   {"+$10", false, 0},     {"-$5", false, 0},     {"2147483648", false, 0},
      {"-2147483649", false, 0},                   {"$100000000", false, 0},
      {"abc", false, 0},   {"$", false, 0},        {"0x", false, 0},      {"-", false, 0},
      {"1 6", false, 0},   {"\"16 \"", false, 0},  {"1.0", false, 0},     {"$G", false, 0},
  };
  // Accepted forms are decimal with an optional sign and leading zeros, and hex after $, 0x, x or
  // X, with a leading blank allowed only inside quotes. A sign before hex, a trailing blank, other
  // characters or a value outside int32_t raise EConvertError; $FFFFFFFF is accepted and wraps to
  // -1 as the 32-bit pattern.
  for (const auto& c : cases) {
    svdtest::WriteFile("in.INI", std::string("[TSettingsProbe]\r\nTag=") + c.value + "\r\n");
    TSettingsProbe p(nullptr);
    // 99 marks a Tag that a failed load must leave unchanged.
    p.Tag = 99;
    const std::string failure = Failure([&] { IniComponentProps(&p, 0, svdtest::ProfileName("in.ini"), true); });
    if (c.ok) {
      EXPECT_EQ(failure, "no exception") << c.value;
      EXPECT_EQ(p.Tag, c.expected) << c.value;
    } else {
      // The message quotes the value as the INI file hands it back, which can differ from the raw
      // case text, so the expectation reads the key instead.
      const std::string text = Key("in.INI", Section, "Tag");
      EXPECT_EQ(failure, "EConvertError: '" + text + "' is not a valid integer value") << c.value;
      EXPECT_EQ(p.Tag, 99) << c.value;
    }
  }
}

TEST(PublishedSettings, FloatKindsTakeOnlyTheStrictFloatForm) {
  struct Case { const char* value; bool ok; double expected; const char* shown; } cases[] = {
      {"2.5", true, 2.5, ""},         {"2,5", true, 2.5, ""},        {"-1.5E3", true, -1500, ""},
      {"1e-3", true, 0.001, ""},      {"+1E+2", true, 100, ""},      {".5", true, 0.5, ""},
      {"5.", true, 5, ""},            {"\" 2.5 \"", true, 2.5, ""},  {"007", true, 7, ""},
      {"1.2.3", false, 0, "1.2.3"},   {"1,2,3", false, 0, "1.2,3"},  {"abc", false, 0, "abc"},
      {"1E", false, 0, "1E"},         {"E5", false, 0, "E5"},        {".", false, 0, "."},
      {"1.5x", false, 0, "1.5x"},     {"--1", false, 0, "--1"},      {"1e+", false, 0, "1e+"},
      {"$10", false, 0, "$10"},       {"1 5", false, 0, "1 5"},      {"1E5000", false, 0, "1E5000"},
  };
  // Under this process's "." locale the first comma counts as a point. So "2,5" loads, while
  // "1,2,3" fails with the converted text "1.2,3" in its message. 1E5000, beyond double's range,
  // fails as a conversion rather than as an overflow.
  for (const auto& c : cases) {
    svdtest::WriteFile("in.INI", std::string("[TSettingsProbe]\r\nRatio=") + c.value + "\r\n");
    TSettingsProbe p(nullptr);
    const std::string failure = Failure([&] { IniComponentProps(&p, 0, svdtest::ProfileName("in.ini"), true); });
    if (c.ok) {
      EXPECT_EQ(failure, "no exception") << c.value;
      EXPECT_EQ(p.Ratio, c.expected) << c.value;
    } else {
      EXPECT_EQ(failure, std::string("EConvertError: '") + c.shown +
                             "' is not a valid floating point value") << c.value;
      // Ratio keeps its default 0.5 after every failure.
      EXPECT_EQ(p.Ratio, 0.5) << c.value;
    }
  }
}

TEST(PublishedSettings, FloatBeyondThePropertysRangeOverflowsAndKeepsIt) {
  // Properties load in list order. Ratio (1E300) fits a double and is stored. Gain (1E39) is past
  // float's largest value, about 3.4E38, and raises. Label, after it, is never reached.
  svdtest::WriteFile("in.INI", "[TSettingsProbe]\r\nRatio=1E300\r\nGain=1E39\r\nLabel=new\r\n");
  TSettingsProbe p(nullptr);
  EXPECT_EQ(Failure([&] { IniComponentProps(&p, 0, svdtest::ProfileName("in.ini"), true); }),
            "EOverflow: Floating point overflow");
  EXPECT_EQ(p.Ratio, 1e300);
  // The float keeps its old value rather than a clipped one.
  EXPECT_EQ(p.Gain, 1.0f);
  EXPECT_EQ(p.Label, "label");
}

TEST(PublishedSettings, FailureLeavesTheEarlierPropertiesLoadedAndTheLaterOnesNot) {
  // Shade takes only the integer form: a name such as "dark" or a number with trailing text is
  // refused.
  struct Case { const char* bad; const char* failure; } cases[] = {
      {"Shade=dark", "EConvertError: 'dark' is not a valid integer value"},
      {"Shade=1x", "EConvertError: '1x' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    // Shade follows Tag, Count and Flag and comes before Shades, Ratio and Label, so the failure
    // splits the file's keys into loaded and not loaded.
    svdtest::WriteFile("in.INI", std::string("[TSettingsProbe]\r\nTag=1\r\nCount=2\r\nFlag=1\r\n") +
                                     c.bad + "\r\nShades=3\r\nRatio=4\r\nLabel=new\r\n");
    TSettingsProbe p(nullptr);
    EXPECT_EQ(Failure([&] { IniComponentProps(&p, 0, svdtest::ProfileName("in.ini"), true); }), c.failure);
    EXPECT_EQ(p.Tag, 1);
    EXPECT_EQ(p.Count, 2);
    EXPECT_TRUE(p.Flag);
    EXPECT_EQ(p.Shade, shNone);
    EXPECT_EQ(p.Shades, 0u);
    EXPECT_EQ(p.Ratio, 0.5);
    EXPECT_EQ(p.Label, "label");
  }
}

TEST(PublishedSettings, NameGoesThroughTheValidatingSetter) {
  // Name is loaded before Tag; the invalid name raises there, so Tag=5 is never read.
  svdtest::WriteFile("in.INI", "[TSettingsProbe]\r\nName=IP::1\r\nTag=5\r\n");
  TSettingsProbe p(nullptr);
  EXPECT_EQ(Failure([&] { IniComponentProps(&p, 0, svdtest::ProfileName("in.ini"), true); }),
            "EComponentError: ''IP::1'' is not a valid component name");
  EXPECT_EQ(p.Name(), "");
  EXPECT_EQ(p.Tag, 0);

  // A second component of the same owner may not take a name already in use, and "taken" clashes
  // with "Taken", so the check ignores case.
  TComponent owner(nullptr);
  auto* first = new TSettingsProbe(&owner);
  first->SetName("Taken");
  auto* second = new TSettingsProbe(&owner);
  svdtest::WriteFile("in.INI", "[TSettingsProbe]\r\nName=taken\r\n");
  EXPECT_EQ(Failure([&] { IniComponentProps(second, 0, svdtest::ProfileName("in.ini"), true); }),
            "EComponentError: A component named taken already exists");
}

#ifndef _WIN32  // fork and a second user: POSIX-only
// Runs `body` in a forked child that has given up root (when it had it), and
// returns what the child reported: "ok" or the exception's class and message.
std::string InUnprivilegedChild(const std::function<void()>& body) {
  // A pipe carries the child's report back, because expectations checked in the child would not
  // reach this process.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string report = "ok";
    // Group before user: once the user id is no longer root, setgid would be refused.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) report = "cannot drop root";
    else report = Failure(body);
    // Failure's "no exception" is reported as "ok".
    if (report == "no exception") report = "ok";
    (void)!write(fds[1], report.data(), report.size());
    // _exit skips exit handlers and the test framework's teardown, which belong to the parent.
    _exit(0);
  }
  // The parent must close its own write end; while it holds that end open, read would never see
  // end of file.
  close(fds[1]);
  std::string report;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal, or one exiting non-zero, marks the report so the expectation fails
  // visibly.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " (child ended abnormally)";
  return report;
}

TEST(PublishedSettings, RefusedWriteRaisesUnableToWrite) {
  // A folder the unprivileged child may enter and read but not write.
  ASSERT_EQ(chmod(svdtest::TestDir().c_str(), 0711), 0);
  ASSERT_EQ(mkdir("ro", 0555), 0);
  // mkdir's mode is reduced by the umask; the chmod sets 0555 exactly.
  ASSERT_EQ(chmod("ro", 0555), 0);
  const std::string report = InUnprivilegedChild([] {
    struct stat st;
    // A distinct message if the child cannot reach the folder at all, so that failure is not
    // mistaken for the expected one.
    if (stat("ro", &st) != 0) throw Exception("the folder cannot be reached");
    TSettingsProbe p(nullptr);
    IniComponentProps(&p, 0, svdtest::ProfileName("ro/probe.ini"), false);
  });
  // The message names the file with its ".INI" extension.
  EXPECT_EQ(report, "EIniFileException: Unable to write to ro/probe.INI");
  EXPECT_FALSE(svdtest::FileExists("ro/probe.INI"));
  // Gives the folder its write bit back so the test folder can be cleaned up.
  chmod("ro", 0755);
}

// Another process replaces the file whole, as every settings write does,
// while the settings load again and again: each load sees one version of
// the file, never the keys of one and the keys of another.
TEST(PublishedSettings, LoadSeesOneVersionOfAFileReplacedMeanwhile) {
  // Short and Label carry the same letter in each version, so a load that took keys from two
  // versions shows as differing first letters. Letter and Big are skipped kinds and only fill the
  // file.
  auto version = [](char c) {
    return "[TSettingsProbe]\r\nShort=" + std::string(8, c) + "\r\nLetter=x\r\nBig=1\r\nLabel=" +
           std::string(8, c) + "\r\n";
  };
  svdtest::WriteFile("torn.INI", version('a'));
  const pid_t replacer = fork();
  if (replacer == 0) {
    for (int i = 0; i < 1000000; ++i) {  // until it is killed
      const std::string text = version(i % 2 ? 'a' : 'b');
      // Each round writes a whole new file and then renames it over torn.INI, so the name always
      // refers to one complete version.
      std::FILE* f = std::fopen("torn.new", "wb");
      if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) _exit(1);
      if (std::rename("torn.new", "torn.INI") != 0) _exit(1);
    }
    _exit(0);
  }
  int mixed = 0, loads = 0;
  std::string first;
  // 3000 loads run while the replacer keeps alternating the a and b versions.
  for (; loads < 3000; ++loads) {
    TSettingsProbe p(nullptr);
    IniComponentProps(&p, 0, "torn.ini", true);
    // mixed++ == 0 is true only for the first mixed load, so first keeps that one example.
    if (p.Short.Str().substr(0, 1) != p.Label.substr(0, 1) && mixed++ == 0) first = p.Short.Str() + " / " + p.Label;
  }
  kill(replacer, SIGKILL);
  int status = 0;
  waitpid(replacer, &status, 0);
  // A signal end shows the replacer was still running when the loads finished, so the loads really
  // raced it. An _exit on a write or rename error, or at the end of its loop, would show here.
  EXPECT_TRUE(WIFSIGNALED(status)) << "the replacer stopped by itself";
  EXPECT_EQ(mixed, 0) << "of " << loads << " loads, first: " << first;
}
#endif

TEST(PublishedSettings, EmptyFileNameUsesTheModuleIniFile) {
  // The test program's INI file, made in the current folder first so that
  // it wins over (and nothing is written into) the program's folder.
  const std::string exe = svdtest::ProgramFile();
  // The module INI name is the program's stem plus ".INI"; it is written in the current folder so
  // the lookup finds it there first.
  const std::string iniName = std::filesystem::path(exe).stem().string() + ".INI";
  const std::string besideProgram = (std::filesystem::path(exe).parent_path() / iniName).string();
  const bool besideBefore = svdtest::FileExists(besideProgram);
  svdtest::WriteFile(iniName, "[TSettingsProbe]\r\nCount=12\r\n");
  TSettingsProbe p(nullptr);
  // An empty file name loads from that module INI file.
  IniComponentProps(&p, 0, "", true);
  EXPECT_EQ(p.Count, 12);
  p.Label = "module";
  IniComponentProps(&p, 0, "", false);
  EXPECT_EQ(Key(iniName, Section, "Label"), "module");
  // The file beside the program exists afterwards only if it existed before.
  EXPECT_EQ(svdtest::FileExists(besideProgram), besideBefore);
}

TEST(DecimalSeparator, UnderThePointLocaleTheFirstCommaBecomesAPoint) {
  // The test processes run without a "," locale (the probe below forces one).
  struct Case { const char* in; const char* out; } cases[] = {
      {"3,14", "3.14"}, {"1,5,2", "1.5,2"}, {"3.14", "3.14"}, {"", ""}, {",", "."},
  };
  // Only the first comma changes: "1,5,2" gives "1.5,2", and an empty string stays empty.
  for (const auto& c : cases) EXPECT_EQ(FixDecimalSeparator(c.in), c.out) << c.in;
}

// ---- Under another locale, in a child process --------------------------------
// The locale is the stand-in's (its environment and SVD_LOCALE_SDECIMAL);
// Windows takes it from the user's settings instead.
#ifndef _WIN32

svdtest::RunResult Probe(const std::map<std::string, std::string>& env,
                         const std::vector<std::string>& args) {
  svdtest::Child::Options options;
  options.env = env;
  // Removing these keeps the test's own environment from deciding the probe's separator; only env
  // counts.
  options.unsetEnv = {"SVD_LOCALE_SDECIMAL", "LC_ALL", "LC_NUMERIC", "LANG"};
  return svdtest::Run(PROPUTL_LOCALE_PROBE, args, options);
}

const std::map<std::string, std::string> CommaLocale = {{"SVD_LOCALE_SDECIMAL", ","}};

TEST(DecimalSeparator, UnderACommaLocaleTheFirstPointBecomesAComma) {
  // This mirrors the point case: the first point becomes a comma, while an existing comma or a
  // plain number stays as it is.
  const auto r = Probe(CommaLocale, {"fix", "3.14", "3,14", "1.5.2", "2"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, "3,14\n3,14\n1,5.2\n2\n");
}

TEST(DecimalSeparator, LocaleSeparatorComesFromTheEnvironment) {
  // No variable, "C" and "POSIX" all give the point, SVD_LOCALE_SDECIMAL sets the comma, and a
  // locale that is not installed gives a different output.
  struct Case { std::map<std::string, std::string> env; const char* out; } cases[] = {
      {{}, "2 .\n"},
      {{{"LC_ALL", "C"}}, "2 .\n"},
      {{{"LC_NUMERIC", "POSIX"}}, "2 .\n"},
      {{{"SVD_LOCALE_SDECIMAL", ","}}, "2 ,\n"},
      {{{"LC_ALL", "xx_NOWHERE.UTF-8"}}, "0 87\n"},  // not installed: ERROR_INVALID_PARAMETER
  };
  for (const auto& c : cases) {
    const auto r = Probe(c.env, {"sdecimal"});
    EXPECT_EQ(r.out, c.out);
  }
  // A separator that cannot be read counts as ".".
  const auto r = Probe({{"LC_ALL", "xx_NOWHERE.UTF-8"}}, {"fix", "3,14"});
  // Under that unreadable locale the first comma is turned into a point.
  EXPECT_EQ(r.out, "3.14\n");
}

TEST(DecimalSeparator, FloatIsSavedWithTheLocaleSeparatorAndLoadsUnderEither) {
  // Saved under the comma locale, 2.5 is written "2,5" and -1.5e-7 is written "-1,5E-07".
  auto r = Probe(CommaLocale, {"save", "comma.ini", "2.5"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Key("comma.INI", "TFloatProbe", "Ratio"), "2,5");
  r = Probe(CommaLocale, {"save", "small.ini", "-1.5e-7"});
  EXPECT_EQ(Key("small.INI", "TFloatProbe", "Ratio"), "-1,5E-07");

  // The probe prints the loaded value with 17 significant digits.
  auto shown = [](double v) {
    char buf[64];
    // 17 significant digits identify every double uniquely, so comparing the strings compares the
    // exact values.
    std::snprintf(buf, sizeof buf, "%.17g\n", v);
    return std::string(buf);
  };
  // Either separator loads under either locale.
  struct Case { const char* text; bool comma; double value; } cases[] = {
      {"2,5", true, 2.5},  {"2.5", true, 2.5}, {"2,5", false, 2.5},
      {"2.5", false, 2.5}, {"-1,5E-07", true, -1.5e-7}, {"-1,5E-07", false, -1.5e-7},
  };
  for (const auto& c : cases) {
    svdtest::WriteFile("in.INI", std::string("[TFloatProbe]\r\nRatio=") + c.text + "\r\n");
    r = Probe(c.comma ? CommaLocale : std::map<std::string, std::string>{}, {"load", "in.ini"});
    EXPECT_EQ(r.out, shown(c.value)) << c.text << (c.comma ? " under ," : " under .");
  }
  // Under the comma locale there is no point to change, so the message shows the text as it
  // stands.
  svdtest::WriteFile("in.INI", "[TFloatProbe]\r\nRatio=2,5,1\r\n");
  r = Probe(CommaLocale, {"load", "in.ini"});
  EXPECT_EQ(r.out, "EConvertError: '2,5,1' is not a valid floating point value\n");
}
#endif

}  // namespace
