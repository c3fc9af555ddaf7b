// The class library's exception family and the text helpers around it.
//
// Every error the system raises is an Exception (or a descendant) with a
// run-time class name and a message; the exchange with the data station turns
// any of them into an "ER " reply, and the gateway's error page names the
// class. Messages are the class library's own texts.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>

#include "System.h"

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  virtual std::string ClassName() const { return "Exception"; }
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};

#define SVD_DECLARE_EXCEPTION(Cls, Parent)                            \
  class Cls : public Parent {                                         \
   public:                                                            \
    using Parent::Parent;                                             \
    std::string ClassName() const override { return #Cls; }           \
  };

SVD_DECLARE_EXCEPTION(EComponentError, Exception)
SVD_DECLARE_EXCEPTION(EConvertError, Exception)
SVD_DECLARE_EXCEPTION(EInOutError, Exception)
SVD_DECLARE_EXCEPTION(EIniFileException, Exception)
SVD_DECLARE_EXCEPTION(EStreamError, Exception)
SVD_DECLARE_EXCEPTION(EFCreateError, EStreamError)
SVD_DECLARE_EXCEPTION(EFOpenError, EStreamError)
SVD_DECLARE_EXCEPTION(EInvalidGraphic, Exception)
SVD_DECLARE_EXCEPTION(EAbstractError, Exception)
SVD_DECLARE_EXCEPTION(EIntError, Exception)
SVD_DECLARE_EXCEPTION(ERangeError, EIntError)
SVD_DECLARE_EXCEPTION(EMathError, Exception)
SVD_DECLARE_EXCEPTION(EOverflow, EMathError)

// The class library's message texts.
namespace SysConst {
inline constexpr const char* SInvalidName = "''%s'' is not a valid component name";
inline constexpr const char* SDuplicateName = "A component named %s already exists";
inline constexpr const char* SRangeError = "Range check error";
inline constexpr const char* SOverflow = "Floating point overflow";
inline constexpr const char* SIniFileWriteError = "Unable to write to %s";
inline constexpr const char* SFCreateError = "Cannot create file %s";
inline constexpr const char* SFOpenError = "Cannot open file %s";
inline constexpr const char* SInvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* SInvalidFloat = "'%s' is not a valid floating point value";
inline constexpr const char* SAbstractError = "Abstract Error";
}  // namespace SysConst

// Fills each "%s" of the pattern with the next argument, in order.
std::string Format(const std::string& pattern, std::initializer_list<std::string> args);

std::string IntToStr(long long value);

// The folder delimiter of file paths: "/" here, "\" on Windows. URLs always
// use "/".
#ifdef _WIN32
inline constexpr char PathDelim = '\\';
#else
inline constexpr char PathDelim = '/';
#endif
