// The class library's component base, published-property reflection, text
// lists and the memory stream.
//
// TComponent gives ownership (an owner frees what it owns, in reverse order of
// creation), the validated component Name and Tag. Published properties are
// described per class by a TPropList: the ancestors' properties first, so every
// component has Name at position 0 and Tag at position 1. A class publishes its
// properties with SVD_PUBLISHED_CLASS in its body and one SVD_PUBLISH list in
// its source file, one Published(...) line per property.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "SysUtils.h"
#include "System.h"

enum TTypeKind {
  tkUnknown, tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet,
  tkClass, tkMethod, tkWChar, tkLString, tkWString, tkVariant, tkArray,
  tkRecord, tkInterface, tkInt64, tkDynArray
};

// One published property: its name, its kind and typed access through the
// property's declared reader and writer (a field or an accessor). Only the
// access that fits the kind is set: ordinal for integer, enumeration and set,
// float for floating point, text for short and long strings.
struct TPropInfo {
  std::string Name;
  TTypeKind Kind = tkUnknown;
  std::function<int32_t(const TObject&)> GetOrd;
  std::function<void(TObject&, int32_t)> SetOrd;
  std::function<long double(const TObject&)> GetFloat;
  std::function<void(TObject&, long double)> SetFloat;
  std::function<std::string(const TObject&)> GetStr;
  std::function<void(TObject&, const std::string&)> SetStr;
};
using TPropList = std::vector<TPropInfo>;

namespace detail {
template <class T> constexpr TTypeKind KindOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool> || std::is_enum_v<U>) return tkEnumeration;
  else if constexpr (std::is_same_v<U, char>) return tkChar;
  else if constexpr (std::is_same_v<U, wchar_t>) return tkWChar;
  else if constexpr (std::is_same_v<U, int64_t> || std::is_same_v<U, uint64_t>) return tkInt64;
  else if constexpr (std::is_integral_v<U>) return tkInteger;
  else if constexpr (std::is_floating_point_v<U>) return tkFloat;
  else if constexpr (std::is_same_v<U, std::string>) return tkLString;
  else if constexpr (std::is_same_v<U, std::wstring>) return tkWString;
  else if constexpr (std::is_same_v<U, ShortString>) return tkString;
  else if constexpr (std::is_pointer_v<U>) return tkClass;
  else return tkRecord;
}

// Fills the typed access of `info` from a reader and a writer of value type T.
template <class C, class T, class Read, class Write>
void BindAccess(TPropInfo& info, Read read, Write write) {
  constexpr TTypeKind kind = KindOf<T>();
  info.Kind = kind;
  if constexpr (kind == tkInteger || kind == tkEnumeration) {
    info.GetOrd = [read](const TObject& o) {
      return static_cast<int32_t>(read(static_cast<const C&>(o)));
    };
    info.SetOrd = [write](TObject& o, int32_t v) { write(static_cast<C&>(o), static_cast<T>(v)); };
  } else if constexpr (kind == tkFloat) {
    info.GetFloat = [read](const TObject& o) {
      return static_cast<long double>(read(static_cast<const C&>(o)));
    };
    info.SetFloat = [write](TObject& o, long double v) { write(static_cast<C&>(o), static_cast<T>(v)); };
  } else if constexpr (kind == tkLString) {
    info.GetStr = [read](const TObject& o) { return std::string(read(static_cast<const C&>(o))); };
    info.SetStr = [write](TObject& o, const std::string& v) { write(static_cast<C&>(o), v); };
  } else if constexpr (kind == tkString) {
    info.GetStr = [read](const TObject& o) { return read(static_cast<const C&>(o)).Str(); };
    info.SetStr = [write](TObject& o, const std::string& v) { write(static_cast<C&>(o), ToShortString(v)); };
  }
}
}  // namespace detail

// A property read and written directly in its field.
template <class C, class T>
TPropInfo Published(const char* name, T C::*field) {
  TPropInfo info;
  info.Name = name;
  detail::BindAccess<C, T>(
      info, [field](const C& c) -> const T& { return c.*field; },
      [field](C& c, const T& v) { c.*field = v; });
  return info;
}

// A property read from its field and written through a setter.
template <class C, class T, class S>
TPropInfo Published(const char* name, T C::*field, void (C::*setter)(S)) {
  TPropInfo info;
  info.Name = name;
  detail::BindAccess<C, T>(
      info, [field](const C& c) -> const T& { return c.*field; },
      [setter](C& c, const T& v) { (c.*setter)(v); });
  return info;
}

// A property read through a getter and written through a setter.
template <class C, class T, class S>
TPropInfo Published(const char* name, T (C::*getter)() const, void (C::*setter)(S)) {
  using V = std::remove_cvref_t<T>;
  TPropInfo info;
  info.Name = name;
  detail::BindAccess<C, V>(
      info, [getter](const C& c) -> V { return (c.*getter)(); },
      [setter](C& c, const V& v) { (c.*setter)(v); });
  return info;
}

TPropList DerivePropList(const TPropList& ancestors, std::initializer_list<TPropInfo> own);

// In a class body: its class name and its published-property list.
#define SVD_PUBLISHED_CLASS(Cls)                                   \
 public:                                                           \
  std::string ClassName() const override { return #Cls; }          \
  static const TPropList& StaticPropList();                        \
  const TPropList& PropList() const override { return StaticPropList(); }

// In the class's source file: the properties that the class adds.
#define SVD_PUBLISH(Cls, Parent, ...)                                     \
  const TPropList& Cls::StaticPropList() {                                \
    static const TPropList list = DerivePropList(Parent::StaticPropList(), \
                                                 {__VA_ARGS__});          \
    return list;                                                          \
  }

class TPersistent : public TObject {
 public:
  std::string ClassName() const override { return "TPersistent"; }
  static const TPropList& StaticPropList();
  virtual const TPropList& PropList() const { return StaticPropList(); }
};

bool IsValidIdent(const std::string& ident);

class TComponent : public TPersistent {
  SVD_PUBLISHED_CLASS(TComponent)

 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  // Validating name setter: an identifier or empty, unique among the owner's
  // components without regard to letter case.
  void SetName(const std::string& name);
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const { return FComponents.at(index); }
  // The first owned component, in creation order, whose name matches
  // without regard to ASCII letter case; nullptr when none.
  TComponent* FindComponent(const std::string& name) const;
  virtual void Loaded() {}

  int32_t Tag = 0;

 private:
  void RemoveComponent(TComponent* child);

  TComponent* FOwner;
  std::string FName;
  std::vector<TComponent*> FComponents;
};

// A list of text lines. Text and SaveToFile end every line with CR LF, the
// last one too; LoadFromFile splits at CR LF, lone CR and lone LF and stops at
// the first NUL. Bytes are kept as they are: no code page, no byte-order mark.
class TStrings : public TPersistent {
 public:
  std::string ClassName() const override { return "TStrings"; }
  void Add(const std::string& line) { FLines.push_back(line); }
  void Clear() { FLines.clear(); }
  int Count() const { return static_cast<int>(FLines.size()); }
  const std::string& operator[](int index) const { return FLines.at(index); }
  std::string& operator[](int index) { return FLines.at(index); }
  std::string Text() const;
  void SetText(const std::string& text);
  // Raises EFCreateError "Cannot create file %s" when the file cannot be
  // created or written.
  void SaveToFile(const std::string& fileName) const;
  // Raises EFOpenError "Cannot open file %s" when the file cannot be read.
  void LoadFromFile(const std::string& fileName);

 private:
  std::vector<std::string> FLines;
};

class TStringList : public TStrings {
 public:
  std::string ClassName() const override { return "TStringList"; }
};

// Bytes held in memory. LoadFromFile takes a file's bytes whole: NUL bytes
// and line ends stay as they are.
class TMemoryStream : public TObject {
 public:
  std::string ClassName() const override { return "TMemoryStream"; }
  // Raises EFOpenError "Cannot open file %s" when the file cannot be read.
  void LoadFromFile(const std::string& fileName);
  const void* Memory() const { return FData.data(); }
  int64_t Size() const { return static_cast<int64_t>(FData.size()); }

 private:
  std::string FData;
};
