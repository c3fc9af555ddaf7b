// PropUtl: published-property settings (library) and typed values (gateway).
//
// The two halves share only the decimal-to-extended conversion below; keep
// every other helper inside its own half, and keep state out of namespace
// scope (see PropUtl.h): the locale separator is a function-local static,
// filled on first use, so the gateway never reads the locale.
#include "PropUtl.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "BinHex.h"
#include "TextToInt.h"
#include "WinUtl.h"
#include "vcl/SysUtils.h"
#include "win32/winlocale.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Unsigned integers of any size for the exact decimal conversion below:
// 32-bit limbs, the least significant first, no leading zero limbs.
using BigNum = std::vector<uint32_t>;

void MulAdd(BigNum& a, uint32_t factor, uint32_t add) {
  uint64_t carry = add;
  for (uint32_t& limb : a) {
    const uint64_t v = uint64_t{limb} * factor + carry;
    limb = static_cast<uint32_t>(v);
    carry = v >> 32;
  }
  if (carry) a.push_back(static_cast<uint32_t>(carry));
}

void MulPow10(BigNum& a, int64_t n) {
  for (; n >= 9; n -= 9) MulAdd(a, 1000000000u, 0);
  for (; n > 0; --n) MulAdd(a, 10u, 0);
}

int64_t BitLength(const BigNum& a) {
  if (a.empty()) return 0;
  int64_t bits = static_cast<int64_t>(a.size() - 1) * 32;
  for (uint32_t top = a.back(); top; top >>= 1) ++bits;
  return bits;
}

bool Bit(const BigNum& a, int64_t i) {
  const size_t limb = static_cast<size_t>(i / 32);
  return i >= 0 && limb < a.size() && ((a[limb] >> (i % 32)) & 1u) != 0;
}

// True when any bit below `i` is set.
bool AnyBitBelow(const BigNum& a, int64_t i) {
  for (int64_t b = 0; b < i && b < BitLength(a); ++b)
    if (Bit(a, b)) return true;
  return false;
}

void Trim(BigNum& a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
}

BigNum ShiftLeft(const BigNum& a, int64_t bits) {
  if (a.empty()) return a;
  BigNum r(static_cast<size_t>(bits / 32), 0u);
  const int sub = static_cast<int>(bits % 32);
  uint32_t carry = 0;
  for (uint32_t limb : a) {
    r.push_back(sub ? (limb << sub) | carry : limb);
    carry = sub ? limb >> (32 - sub) : 0;
  }
  if (carry) r.push_back(carry);
  return r;
}

int Compare(const BigNum& a, const BigNum& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

void Subtract(BigNum& a, const BigNum& b) {  // a >= b
  int64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int64_t v = int64_t{a[i]} - borrow - (i < b.size() ? int64_t{b[i]} : 0);
    borrow = v < 0;
    a[i] = static_cast<uint32_t>(v + (borrow << 32));
  }
  Trim(a);
}

// floor(a / b) by shifting subtraction (the quotients here have few bits);
// `a` keeps the remainder.
BigNum Divide(BigNum& a, const BigNum& b) {
  BigNum q;
  const int64_t shift = BitLength(a) - BitLength(b);
  for (int64_t s = shift; s >= 0; --s) {
    const BigNum part = ShiftLeft(b, s);
    q = ShiftLeft(q, 1);
    if (Compare(a, part) >= 0) {
      Subtract(a, part);
      if (q.empty()) q.push_back(0);
      q[0] |= 1u;
    }
  }
  return q;
}

// Outcome of turning a decimal text into an extended number.
enum class DecimalResult { Ok, Overflow };

// `intDigits`, `fracDigits` and the exponent (`expSign` '+' or '-' and
// `expDigits`, both possibly empty) give the number; the result is correctly
// rounded to long double (to nearest, ties to even), computed exactly with
// integers, because the C run-time's own conversion is not correctly
// rounded everywhere (mingw-w64 reads "1e-2" as 0.0100000000000000002). A
// magnitude beyond the extended range reports Overflow; one below its
// normal range gives a (signed) zero.
DecimalResult DecimalToLongDouble(bool negative, std::string_view intDigits,
                                  std::string_view fracDigits, char expSign,
                                  std::string_view expDigits, long double& value) {
  value = negative ? -0.0L : 0.0L;
  // The digits as one integer M and the power of ten: the number is M * 10^e.
  std::string digits = std::string(intDigits) + std::string(fracDigits);
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return DecimalResult::Ok;
  digits.erase(0, first);
  int64_t exp = 0;
  for (char c : expDigits) exp = exp > 100000000 ? exp : exp * 10 + (c - '0');
  if (expSign == '-') exp = -exp;
  exp -= static_cast<int64_t>(fracDigits.size());
  // The decimal exponent of the leading digit settles the far cases without
  // big numbers.
  const int64_t lead = static_cast<int64_t>(digits.size()) - 1 + exp;
  if (lead > LDBL_MAX_10_EXP) return DecimalResult::Overflow;
  if (lead < LDBL_MIN_10_EXP - 2) return DecimalResult::Ok;

  BigNum m;
  for (char c : digits) MulAdd(m, 10u, static_cast<uint32_t>(c - '0'));
  // The exact quotient scaled by 2^-scale: q (integer part), and whether
  // anything was left over.
  constexpr int64_t precision = LDBL_MANT_DIG;
  BigNum q;
  int64_t scale = 0;
  bool inexact = false;
  if (exp >= 0) {
    MulPow10(m, exp);
    q = m;
  } else {
    BigNum d{1u};
    MulPow10(d, -exp);
    scale = std::max<int64_t>(0, BitLength(d) - BitLength(m) + precision + 2);
    BigNum n = ShiftLeft(m, scale);
    q = Divide(n, d);
    inexact = !n.empty();
  }
  // Binary exponent of the leading bit, and the bits that the type keeps.
  const int64_t topBit = BitLength(q) - 1 - scale;
  if (topBit < LDBL_MIN_EXP - 1) return DecimalResult::Ok;
  const int64_t drop = std::max<int64_t>(0, BitLength(q) - precision);
  BigNum kept;
  for (int64_t b = drop; b < BitLength(q); ++b) {
    if (static_cast<size_t>((b - drop) / 32) >= kept.size()) kept.push_back(0);
    if (Bit(q, b)) kept[static_cast<size_t>((b - drop) / 32)] |= 1u << ((b - drop) % 32);
  }
  const bool half = drop > 0 && Bit(q, drop - 1);
  const bool rest = inexact || (drop > 1 && AnyBitBelow(q, drop - 1));
  if (half && (rest || Bit(kept, 0))) MulAdd(kept, 1u, 1u);  // may carry into one more bit
  long double v = 0;
  for (size_t i = kept.size(); i-- > 0;) v = v * 4294967296.0L + kept[i];
  v = std::ldexp(v, static_cast<int>(drop - scale));
  if (std::isinf(v)) return DecimalResult::Overflow;
  value = negative ? -v : v;
  return DecimalResult::Ok;
}

// ---- Published-property settings helpers --------------------------------------

constexpr size_t MaxValueLen = 255;

std::string Cut255(std::string text) {
  if (text.size() > MaxValueLen) text.resize(MaxValueLen);
  return text;
}

// Decimal separator of the user's locale, read once per process.
char LocaleDecimalSeparator() {
  static const char separator = [] {
    char buf[8] = {};
    const int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, sizeof buf);
    return (n >= 2 && buf[0] != '\0') ? buf[0] : '.';
  }();
  return separator;
}

// The name with the text from its last "." (after the last folder delimiter)
// replaced by ".INI", or ".INI" appended when it has no such ".".
std::string IniFileName(const std::string& name) {
  size_t i = name.size();
  while (i > 0) {
    const char c = name[i - 1];
    if (c == PathDelim || (PathDelim == '\\' && c == ':')) break;
    if (c == '.') return name.substr(0, i - 1) + ".INI";
    --i;
  }
  return name + ".INI";
}

// Optional blanks, then a signed decimal number in the 32-bit range or a
// "$", "x", "X", "0x", "0X" prefix and hexadecimal digits fitting 32 bits;
// nothing after the digits.
bool StrictTextToInt(std::string_view t, int32_t& out) {
  size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  if (i == t.size()) return false;
  bool hex = false;
  if (t[i] == '$' || t[i] == 'x' || t[i] == 'X') {
    hex = true;
    ++i;
  } else if (t[i] == '0' && i + 1 < t.size() && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (hex) {
    if (i == t.size()) return false;
    uint64_t v = 0;
    for (; i < t.size(); ++i) {
      const char c = t[i];
      int d;
      if (IsDigit(c)) d = c - '0';
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else return false;
      v = v * 16 + static_cast<uint64_t>(d);
      if (v > 0xFFFFFFFFu) return false;
    }
    out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }
  bool negative = false;
  if (t[i] == '+' || t[i] == '-') {
    negative = t[i] == '-';
    ++i;
  }
  if (i == t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (!IsDigit(t[i])) return false;
    v = v * 10 + (t[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (!negative && v > 2147483647LL) return false;
  out = static_cast<int32_t>(negative ? -v : v);
  return true;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Optional blanks, optional sign, decimal digits with at most one locale
// separator, optional exponent; optional blanks; nothing else. Also takes the
// texts that the save writes for values that are not numbers (NAN, INF,
// -INF), so every saved value loads back. False when the text does not fit or
// its magnitude is beyond the extended range.
bool StrictTextToFloat(std::string_view t, char separator, long double& out) {
  size_t b = 0, e = t.size();
  while (b < e && t[b] == ' ') ++b;
  while (e > b && t[e - 1] == ' ') --e;
  t = t.substr(b, e - b);
  if (SameTextAscii(t, "NAN")) {
    out = std::nanl("");
    return true;
  }
  if (SameTextAscii(t, "INF") || SameTextAscii(t, "+INF") || SameTextAscii(t, "-INF")) {
    out = t[0] == '-' ? -HUGE_VALL : HUGE_VALL;
    return true;
  }
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  const size_t intStart = i;
  while (i < t.size() && IsDigit(t[i])) ++i;
  const std::string_view intDigits = t.substr(intStart, i - intStart);
  std::string_view fracDigits;
  if (i < t.size() && t[i] == separator) {
    const size_t fracStart = ++i;
    while (i < t.size() && IsDigit(t[i])) ++i;
    fracDigits = t.substr(fracStart, i - fracStart);
  }
  if (intDigits.empty() && fracDigits.empty()) return false;
  char expSign = '+';
  std::string_view expDigits;
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) expSign = t[i++];
    const size_t expStart = i;
    while (i < t.size() && IsDigit(t[i])) ++i;
    expDigits = t.substr(expStart, i - expStart);
    if (expDigits.empty()) return false;
  }
  if (i != t.size()) return false;
  return DecimalToLongDouble(negative, intDigits, fracDigits, expSign, expDigits, out) ==
         DecimalResult::Ok;
}

// General format: at most 15 significant digits, plain or with an exponent
// ("1E+20"), the locale separator, no thousands separators.
std::string FloatToGeneralText(long double value, char separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  // Rounded to nearest, fifteen digits can pass the largest finite value of
  // the kind (the largest double gives 1.79769313486232E+308), which the load
  // refuses: such a value is written with its digits cut instead.
  long double back = 0;
  const long double largest = std::fabs(value) <= DBL_MAX ? DBL_MAX : LDBL_MAX;
  if (std::from_chars(buf, res.ptr, back).ec == std::errc::result_out_of_range || std::fabs(back) > largest) {
    res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 20);
    std::string cut(buf, res.ptr);
    const size_t digits = (value < 0 ? 1 : 0) + 16;  // sign, "d." and 14 digits
    cut.erase(digits, cut.find('e') - digits);
    std::from_chars(cut.data(), cut.data() + cut.size(), back);
    res = std::to_chars(buf, buf + sizeof buf, back, std::chars_format::general, 15);
  }
  std::string text(buf, res.ptr);
  for (char& c : text) {
    if (c == 'e') c = 'E';
    else if (c == '.') c = separator;
  }
  return text;
}

void LoadProperty(TComponent& comp, const TPropInfo& prop, const std::string& text) {
  switch (prop.Kind) {
    case tkInteger:
    case tkEnumeration:
    case tkSet: {
      int32_t value = 0;
      if (!StrictTextToInt(text, value))
        throw EConvertError(Format(SysConst::SInvalidInteger, {text}));
      prop.SetOrd(comp, value);
      break;
    }
    case tkFloat: {
      const std::string fixed = FixDecimalSeparator(text);
      long double value = 0;
      if (!StrictTextToFloat(fixed, LocaleDecimalSeparator(), value))
        throw EConvertError(Format(SysConst::SInvalidFloat, {fixed}));
      // The property's own precision may be narrower than extended: a finite
      // number that does not fit is refused, and the old value stays.
      const long double old = prop.GetFloat(comp);
      prop.SetFloat(comp, value);
      if (std::isfinite(value) && !std::isfinite(prop.GetFloat(comp))) {
        prop.SetFloat(comp, old);
        throw EOverflow(SysConst::SOverflow);
      }
      break;
    }
    case tkString:
    case tkLString:
      prop.SetStr(comp, text);
      break;
    default:
      break;
  }
}

std::string SavedText(const TComponent& comp, const TPropInfo& prop) {
  switch (prop.Kind) {
    case tkInteger:
    case tkEnumeration:
    case tkSet:
      return IntToStr(prop.GetOrd(comp));
    case tkFloat:
      return FloatToGeneralText(prop.GetFloat(comp), LocaleDecimalSeparator());
    case tkString:
    case tkLString:
      return prop.GetStr(comp);
    default:
      return {};
  }
}

// ---- Typed values helpers --------------------------------------------------------

// Without the characters of code 32 or less at both ends.
std::string_view TrimControls(std::string_view t) {
  size_t b = 0, e = t.size();
  while (b < e && static_cast<unsigned char>(t[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(t[e - 1]) <= 32) --e;
  return t.substr(b, e - b);
}

int32_t IntValue(std::string_view text) {
  int32_t errorPos = 0;
  return TextToInt(text, errorPos);
}

template <class T> void Store(void* var, T value) { std::memcpy(var, &value, sizeof value); }
template <class T> T Load(const void* var) {
  T value;
  std::memcpy(&value, var, sizeof value);
  return value;
}

// The extended value rounded to the variable's floating-point type; a finite
// value that does not fit raises the overflow error.
template <class T> T RoundReal(long double value) {
  const T rounded = static_cast<T>(value);
  if (std::isfinite(value) && !std::isfinite(rounded)) throw EOverflow(SysConst::SOverflow);
  return rounded;
}

}  // namespace

// ---- Published-property settings ----------------------------------------------

std::string FixDecimalSeparator(const std::string& text) {
  const char local = LocaleDecimalSeparator();
  const char foreign = local == ',' ? '.' : ',';
  std::string result = text;
  const size_t at = result.find(foreign);
  if (at != std::string::npos) result[at] = local;
  return result;
}

void IniComponentProps(TComponent* comp, int32_t firstIndex, const std::string& iniName, bool load) {
  if (!comp) return;
  const std::string fileName = IniFileName(iniName.empty() ? GetModuleIniName() : iniName);
  // One read of the file for a load, one write for a save, instead of one
  // per key: the settings are loaded and saved on every request.
  const std::unique_ptr<TBatchIniFile> ini = std::make_unique<TBatchIniFile>(fileName);
  std::string section = Cut255(comp->Name());
  if (section.empty()) section = comp->ClassName();
  const TPropList& props = comp->PropList();
  for (size_t i = firstIndex > 0 ? static_cast<size_t>(firstIndex) : 0; i < props.size(); ++i) {
    const TPropInfo& prop = props[i];
    if (load) {
      const std::string text = Cut255(ini->ReadString(section, prop.Name, ""));
      if (!text.empty()) LoadProperty(*comp, prop, text);
    } else {
      const std::string text = Cut255(SavedText(*comp, prop));
      if (!text.empty()) ini->WriteString(section, prop.Name, text);
    }
  }
  if (!load) ini->UpdateFile();
}

// ---- Typed values ---------------------------------------------------------------

std::string RealToText(double value) {
  if (std::isnan(value)) return std::string(20, ' ') + "Nan";
  if (std::isinf(value)) return std::string(19, ' ') + (value < 0 ? "-Inf" : "+Inf");
  char buf[64];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
  // buf holds d.ddddddddddddddde[+-]dd (two or three exponent digits).
  const std::string_view digits(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = digits.find('e');
  std::string text(1, std::signbit(value) ? '-' : ' ');
  text.append(digits.substr(0, e));
  text.append("E").append(1, digits[e + 1]);
  const std::string_view exponent = digits.substr(e + 2);
  text.append(4 - exponent.size(), '0').append(exponent);
  return text;
}

long double TextToReal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i++] == '-';
    if (i == text.size()) return 0;
  }
  std::string mantissa;  // every mantissa digit read, for the fallback value
  const size_t intStart = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  const std::string_view intDigits = text.substr(intStart, i - intStart);
  mantissa.append(intDigits);
  std::string_view fracDigits;
  if (i < text.size() && text[i] == '.') {
    const size_t fracStart = ++i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    fracDigits = text.substr(fracStart, i - fracStart);
    mantissa.append(fracDigits);
  }
  char expSign = '+';
  std::string_view expDigits;
  bool wellFormed = true;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) expSign = text[j++];
    const size_t expStart = j;
    while (j < text.size() && IsDigit(text[j])) ++j;
    if (j == expStart) wellFormed = false;
    else {
      expDigits = text.substr(expStart, j - expStart);
      i = j;
    }
  }
  if (i != text.size()) wellFormed = false;
  long double value = 0;
  const DecimalResult result =
      wellFormed ? DecimalToLongDouble(negative, intDigits, fracDigits, expSign, expDigits, value)
                 : DecimalToLongDouble(false, mantissa, {}, '+', {}, value);
  if (result == DecimalResult::Overflow) throw EOverflow(SysConst::SOverflow);
  return value;
}

void StrToVar(const std::string& text, void* var, char propType, size_t capacity) {
  const std::string_view t = TrimControls(text);
  switch (propType) {
    case 'b': Store(var, static_cast<uint8_t>(IntValue(t))); break;
    case 'c':
      if (!t.empty()) Store(var, t[0]);
      break;
    case 'd':
    case 'r': Store(var, RoundReal<double>(TextToReal(t))); break;
    case 'g': Store(var, RoundReal<float>(TextToReal(t))); break;
    case 'h': Store(var, static_cast<uint16_t>(HexToInt(t))); break;
    case 'i': Store(var, static_cast<int16_t>(IntValue(t))); break;
    case 'l': Store(var, IntValue(t)); break;
    case 'p':
      if (capacity > 0) {
        const size_t n = t.size() < capacity - 1 ? t.size() : capacity - 1;
        char* p = static_cast<char*>(var);
        std::memcpy(p, t.data(), n);
        p[n] = '\0';
      }
      break;
    case 's': static_cast<ShortString*>(var)->Assign(t); break;
    case 'w': Store(var, static_cast<uint16_t>(IntValue(t))); break;
    default: throw Exception("PropUtl.StrToVar invalid PropType");
  }
}

void VarToStr(const void* var, std::string& text, char propType, size_t capacity) {
  text.clear();
  switch (propType) {
    case 'b': text = IntToStr(Load<uint8_t>(var)); break;
    case 'c': text.assign(1, Load<char>(var)); break;
    case 'd':
    case 'r': text = RealToText(Load<double>(var)); break;
    case 'g': text = RealToText(static_cast<double>(Load<float>(var))); break;
    case 'h': text = WordToHex(Load<uint16_t>(var)).Str(); break;
    case 'i': text = IntToStr(Load<int16_t>(var)); break;
    case 'l': text = IntToStr(Load<int32_t>(var)); break;
    case 'p': {
      const char* p = static_cast<const char*>(var);
      const void* zero = capacity > 0 ? std::memchr(p, '\0', capacity) : nullptr;
      text.assign(p, zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : capacity);
      break;
    }
    case 's': text = static_cast<const ShortString*>(var)->Str(); break;
    case 'w': text = IntToStr(Load<uint16_t>(var)); break;
    default: throw Exception("PropUtl.VarToStr invalid PropType");
  }
}

std::string StripBrackets(const std::string& section) {
  std::string result = section;
  if (!result.empty() && result.front() == '[') result.erase(0, 1);
  if (!result.empty() && result.back() == ']') result.pop_back();
  return result;
}

void IniReadVar(TCustomIniFile* ini, const std::string& section, const std::string& key, void* var,
                char propType, size_t capacity) {
  const std::string text = ini->ReadString(StripBrackets(section), key, IniNoValue);
  if (text == IniNoValue) return;
  StrToVar(text, var, propType, capacity);
}

void IniWriteVar(TCustomIniFile* ini, const std::string& section, const std::string& key,
                 const void* var, char propType, size_t capacity) {
  const std::string stripped = StripBrackets(section);
  std::string text;
  VarToStr(var, text, propType, capacity);
  ini->WriteString(stripped, key, text);
}

void IniReadWriteVar(TCustomIniFile* ini, uint8_t mode, const std::string& section,
                     const std::string& key, void* var, char propType, size_t capacity) {
  std::unique_ptr<TIniFile> own;
  if (!ini) {
    own = std::make_unique<TIniFile>(GetModuleIniName());
    ini = own.get();
  }
  if (mode == IniModeRead) IniReadVar(ini, section, key, var, propType, capacity);
  else if (mode == IniModeWrite) IniWriteVar(ini, section, key, var, propType, capacity);
}
