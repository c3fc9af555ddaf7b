// Fuzz target for the readers of settings files: the profile functions
// (GetPrivateProfileStringA, WritePrivateProfileStringA), TIniFile, the
// gateway's typed values of every type letter (IniReadWriteVar) and the
// library's published-property load (IniComponentProps, TWebClients).
//
// The input is the text of the module INI file, any bytes. The typed values
// are read from the section "Env", one key per letter ("b", "c", ... "w"),
// and written back under the letter followed by "2"; the published
// properties are loaded from the section "TFuzzProbe" (or the one its Name
// key names) and from "TWebClients".
//
// Checks: only the documented errors leave (EOverflow for a floating-point
// number beyond its kind, EConvertError and EComponentError for a refused
// property text); a cut read keeps the buffer-size rule; a typed value's
// write then read gives the same value (for texts the trimming of a read
// leaves whole; floating point: the same text again); writing other keys
// changes no value already there; the module INI file read without an INI
// object is the same file; a published-property save, load and save again
// leaves the file as the first save wrote it; nothing is left behind.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "common/PropUtl.h"
#include "vcl/IniFiles.h"
#include "webcontrol/WebControlu.h"
#include "win32/winfiles.h"

namespace {

using namespace svdfuzz;

enum TShade : int32_t { shNone, shLight, shDark };

// A component that publishes every kind the settings handle, and two they
// skip.
class TFuzzProbe : public TComponent {
  SVD_PUBLISHED_CLASS(TFuzzProbe)
 public:
  using TComponent::TComponent;
  int32_t Count = 7;
  bool Flag = false;
  TShade Shade = shNone;
  uint32_t Shades = 0;
  double Ratio = 0.5;
  float Gain = 1.0f;
  ShortString Short = ToShortString("short");
  char Letter = 'a';
  int64_t Big = 5;
  std::string Label = "label";
};

TPropInfo PublishedSet(const char* name, uint32_t TFuzzProbe::*field) {
  TPropInfo info;
  info.Name = name;
  info.Kind = tkSet;
  info.GetOrd = [field](const TObject& o) { return static_cast<int32_t>(static_cast<const TFuzzProbe&>(o).*field); };
  info.SetOrd = [field](TObject& o, int32_t v) { static_cast<TFuzzProbe&>(o).*field = static_cast<uint32_t>(v); };
  return info;
}

}  // namespace

SVD_PUBLISH(TFuzzProbe, TComponent,
            Published("Count", &TFuzzProbe::Count),
            Published("Flag", &TFuzzProbe::Flag),
            Published("Shade", &TFuzzProbe::Shade),
            PublishedSet("Shades", &TFuzzProbe::Shades),
            Published("Ratio", &TFuzzProbe::Ratio),
            Published("Gain", &TFuzzProbe::Gain),
            Published("Short", &TFuzzProbe::Short),
            Published("Letter", &TFuzzProbe::Letter),
            Published("Big", &TFuzzProbe::Big),
            Published("Label", &TFuzzProbe::Label))

namespace {

constexpr size_t Capacity = 2048;  // room of every variable, a `p` text's included
constexpr const char Letters[] = "bcdghilprsw";

struct Var {
  alignas(8) unsigned char bytes[Capacity];
};

// A text that a write and a read give back whole: the read trims blanks and
// tabs, one pair of surrounding double quotes and (for typed values) every
// character of code 32 or less at the ends; a zero byte ends the written text.
bool Plain(const std::string& t) {
  if (t.empty()) return true;
  if (t.find('\0') != std::string::npos || t.find('\n') != std::string::npos) return false;
  if (static_cast<unsigned char>(t.front()) <= 32 || static_cast<unsigned char>(t.back()) <= 32) return false;
  return !(t.size() >= 2 && t.front() == '"' && t.back() == '"');
}

bool IsReal(char letter) { return letter == 'd' || letter == 'r' || letter == 'g'; }

double RealOf(const Var& v, char letter) {
  if (letter == 'g') {
    float f;
    std::memcpy(&f, v.bytes, sizeof f);
    return f;
  }
  double d;
  std::memcpy(&d, v.bytes, sizeof d);
  return d;
}

// Reads `key` into a fresh variable; false when EOverflow left.
bool Read(TCustomIniFile* ini, const std::string& section, const std::string& key, char letter, Var& v) {
  std::memset(v.bytes, 0, sizeof v.bytes);
  try {
    IniReadWriteVar(ini, IniModeRead, section, key, v.bytes, letter, Capacity);
  } catch (const EOverflow&) {
    Check(IsReal(letter), std::string("EOverflow for the letter ") + letter);
    return false;
  }
  return true;
}

std::string TextOf(const Var& v, char letter) {
  std::string text;
  VarToStr(v.bytes, text, letter, Capacity);
  return text;
}

void CheckTypedValues(TIniFile& ini) {
  Var first[sizeof Letters - 1];
  bool readable[sizeof Letters - 1];
  for (size_t i = 0; Letters[i]; ++i) {
    const char letter = Letters[i];
    const std::string key(1, letter);
    // Both spellings of the section name the same section.
    readable[i] = Read(&ini, i % 2 ? "[Env]" : "Env", key, letter, first[i]);
    if (!readable[i]) continue;
    const std::string text = TextOf(first[i], letter);
    IniReadWriteVar(&ini, IniModeWrite, "[Env]", key + "2", first[i].bytes, letter, Capacity);
    Var back;
    const bool readBack = Read(&ini, "Env", key + "2", letter, back);
    if (IsReal(letter)) {
      const double value = RealOf(first[i], letter);
      if (!std::isfinite(value)) continue;  // "Nan", "+Inf" and "-Inf" read as no number
      // Fifteen digits rounded up past the largest double read as an
      // overflow; every other written number reads back.
      if (!readBack) {
        Check(letter != 'g' && std::fabs(value) > 1.797693134862e308, "the written number " + text + " overflows");
        continue;
      }
      Check(TextOf(back, letter) == text, std::string("letter ") + letter + ": " + text + " read back as " +
                                               TextOf(back, letter));
    } else if (letter == 'c' || letter == 's' || letter == 'p') {
      if (Plain(text))
        Check(TextOf(back, letter) == text, std::string("letter ") + letter + ": the text did not read back whole");
    } else {
      Check(std::memcmp(back.bytes, first[i].bytes, 4) == 0, std::string("letter ") + letter + ": " + text +
                                                                   " read back as " + TextOf(back, letter));
    }
  }
  // The writes changed no value that was there before.
  for (size_t i = 0; Letters[i]; ++i) {
    if (!readable[i]) continue;
    Var again;
    Check(Read(&ini, "Env", std::string(1, Letters[i]), Letters[i], again) &&
              std::memcmp(again.bytes, first[i].bytes, Capacity) == 0,
          std::string("writing other keys changed the value of ") + Letters[i]);
  }
  // An invalid letter raises only when the key is there.
  Var v;
  std::memset(v.bytes, 0, sizeof v.bytes);
  const bool present = ini.ReadString("Env", "S", IniNoValue) != IniNoValue;
  try {
    IniReadWriteVar(&ini, IniModeRead, "Env", "S", v.bytes, 'S', Capacity);
    Check(!present, "the invalid letter S was read");
  } catch (const EOverflow&) {
    Fail("EOverflow for an invalid letter");
  } catch (const Exception& e) {
    Check(present && e.Message == "PropUtl.StrToVar invalid PropType", "invalid letter: " + e.Message);
  }
}

void CheckCutReads(const std::string& file) {
  char full[2048];
  const DWORD n = GetPrivateProfileStringA("Env", "s", "", full, sizeof full, file.c_str());
  Check(n < sizeof full && full[n] == '\0', "a whole read is not zero-terminated");
  for (DWORD size : {1u, 2u, 9u}) {
    char cut[16];
    std::memset(cut, 'x', sizeof cut);
    const DWORD m = GetPrivateProfileStringA("Env", "s", "", cut, size, file.c_str());
    Check(m == std::min<DWORD>(n, size - 1) && cut[m] == '\0' && std::memcmp(cut, full, m) == 0,
          "a read into " + std::to_string(size) + " bytes broke the buffer-size rule");
  }
}

// The settings of the probe when its strings pass a save and a load whole.
bool ProbePlain(const TFuzzProbe& p) {
  auto plain = [](const std::string& t) {
    if (t.empty()) return true;
    if (t.find('\0') != std::string::npos) return false;
    if (t.front() == ' ' || t.front() == '\t' || t.back() == ' ' || t.back() == '\t') return false;
    return !(t.size() >= 2 && t.front() == '"' && t.back() == '"');
  };
  return plain(p.Short.Str()) && plain(p.Label);
}

// True when the load failed the documented way.
bool LoadFails(TComponent& c) {
  try {
    IniComponentProps(&c, 0, "", true);
    return false;
  } catch (const EConvertError&) {
  } catch (const EComponentError&) {
  } catch (const EOverflow&) {
  }
  return true;
}

void CheckPublishedProperties(const std::string& file) {
  try {
    TWebClients clients(nullptr);  // loads, and saves when freed
  } catch (const EConvertError&) {
  } catch (const EComponentError&) {
  }

  TFuzzProbe probe(nullptr);
  if (LoadFails(probe)) return;
  IniComponentProps(&probe, 0, "", false);
  const std::string saved = ReadText(file);
  TFuzzProbe again(nullptr);
  again.SetName(probe.Name());
  Check(!LoadFails(again), "the probe's own save does not load");
  IniComponentProps(&again, 0, "", false);
  if (ProbePlain(probe)) Check(ReadText(file) == saved, "a save after a load of the saved values changed the file");
}

}  // namespace

int IniFuzzOne(const uint8_t* data, size_t size) {
  const InWorkDir here;
  static const std::vector<std::string> entries = [] {
    WorkDir();
    unsetenv("SVD_WIN32_PLATFORM");
    return Entries(WorkDir());
  }();
  const std::string file = WorkDir() + ModuleIniFileName();
  WriteText(file, std::string(reinterpret_cast<const char*>(data), size));

  CheckCutReads(file);
  TIniFile ini(file);
  CheckTypedValues(ini);
  // No INI object: the module INI file, the same one.
  ShortString viaModule{}, viaObject{};
  IniReadWriteVar(nullptr, IniModeRead, "Env", "SvdWebDLLDir", &viaModule, 's');
  IniReadWriteVar(&ini, IniModeRead, "Env", "SvdWebDLLDir", &viaObject, 's');
  Check(viaModule.Str() == viaObject.Str(), "the module INI file is another file");
  CheckPublishedProperties(file);

  DeleteFileA(file.c_str());
  Check(Entries(WorkDir()) == entries, "the settings left files behind in the working folder");
  return 0;
}

#ifdef SVD_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return IniFuzzOne(data, size); }
#endif
