// DLLUtl against real libraries: the extension rule and the 255-character
// cut, the error codes, binding by exact name, freeing; and, through a small
// program, the run-time errors 217 and 218 with the order of the exit steps.
#ifndef _WIN32
#include <dlfcn.h>
#endif
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/DLLUtl.h"
#include "common/SvdWebApi.h"
#include "support/TestSupport.h"
#include "vcl/SysUtils.h"
#include "win32/winlib.h"

namespace fs = std::filesystem;

namespace {

// The platform's library extension and folder delimiter, which the loading
// rule uses.
const std::string Ext = LibExt;
const std::string D(1, PathDelim);
// What the loader reports for a folder given as the library, and for a
// handle that it never gave out: Windows (as Wine shows it) finds no module
// in either case; the stand-in refuses the folder and the handle.
#ifdef _WIN32
constexpr DWORD FolderLoadError = ERROR_MOD_NOT_FOUND;
constexpr DWORD UnknownHandleError = ERROR_MOD_NOT_FOUND;
#else
constexpr DWORD FolderLoadError = ERROR_ACCESS_DENIED;
constexpr DWORD UnknownHandleError = ERROR_INVALID_HANDLE;
#endif

std::string TestLib(const std::string& kind) { return std::string(CGIGATE_TESTLIB_DIR) + "/" + kind + "/SvdWeb" + Ext; }

void CopyLib(const std::string& kind, const std::string& to) {
  fs::path target(to);
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  fs::remove(target);  // mingw's copy_file refuses to overwrite
  fs::copy_file(TestLib(kind), target, fs::copy_options::overwrite_existing);
}

bool StillLoaded(const std::string& path) {
#ifdef _WIN32
  return GetModuleHandleA(path.c_str()) != nullptr;
#else
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
#endif
}

// Each test in a folder of its own, also when several run in one process:
// the libraries' finalisations leave files behind.
class InOwnFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = svdtest::TestDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir);
    fs::current_path(dir);
  }
  void TearDown() override { fs::current_path(svdtest::TestDir()); }
};

}  // namespace

using DLLUtlLoad = InOwnFolder;
using DLLUtlBind = InOwnFolder;
using DLLUtlFree = InOwnFolder;
using DLLUtlHalt = InOwnFolder;

// The name handed to LoadDLL and the file that must exist for it to load.
struct ExtensionCase {
  std::string given;
  std::string file;
};

TEST_F(DLLUtlLoad, ReplacesTheExtensionAndCutsTo255) {
  [[maybe_unused]] const size_t whole = 255 - Ext.size();
  const ExtensionCase cases[] = {
      {"lib" + D + "SvdWeb.dll", "lib" + D + "SvdWeb" + Ext},
      {"web.files" + D + "SvdWeb", "web.files" + D + "SvdWeb" + Ext},  // a dot in a folder name is no extension
      {"SvdWeb.", "SvdWeb" + Ext},                                     // a lone dot
      {"other.bin", "other" + Ext},                                    // any extension is replaced
      {"a.b" + D + "c.d.e", "a.b" + D + "c.d" + Ext},                  // only the last one
#ifndef _WIN32  // a relative name of 255 characters passes MAX_PATH there
      {std::string(whole, 'n'), std::string(whole, 'n') + Ext},                              // exactly 255: kept whole
      {std::string(whole + 1, 'm'), std::string(whole + 1, 'm') + Ext.substr(0, Ext.size() - 1)},  // 256: cut to 255
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.substr(0, 40));
    CopyLib("page", c.file);
    HMODULE h = nullptr;
    ASSERT_TRUE(LoadDLL(ToShortString(c.given), false, h));
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(DLLLastError, 0);
    EXPECT_TRUE(FreeDLL(h));
    EXPECT_EQ(h, nullptr);
    fs::remove(c.file);
  }
}

TEST_F(DLLUtlLoad, FailuresLeaveTheHandleNilAndTheCause) {
  svdtest::WriteFile("bad" + Ext, "this is no library\n");
  fs::create_directories("folder" + Ext);
  CopyLib("page", "noext");  // exists only without extension: "noext" is tried with the extension
  struct Case {
    std::string name;
    int32_t error;
  } cases[] = {
      {"", DLLErrEmptyName},
      {"missing.dll", static_cast<int32_t>(ERROR_MOD_NOT_FOUND)},
      {"nodir/missing", static_cast<int32_t>(ERROR_MOD_NOT_FOUND)},
      {"noext", static_cast<int32_t>(ERROR_MOD_NOT_FOUND)},
      {"bad.txt", static_cast<int32_t>(ERROR_BAD_EXE_FORMAT)},
      {"./folder", static_cast<int32_t>(FolderLoadError)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HMODULE h = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x1234));  // a stale value is overwritten
    DLLLastError = -1;
    EXPECT_FALSE(LoadDLL(ToShortString(c.name), false, h));
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(DLLLastError, c.error);
  }
}

TEST_F(DLLUtlLoad, ANewLoadOverwritesTheHandleAndKeepsTheOldLibrary) {
  CopyLib("page", "one" + D + "SvdWeb" + Ext);
  CopyLib("nofile", "two" + D + "SvdWeb" + Ext);
  HMODULE h = nullptr;
  ASSERT_TRUE(LoadDLL(ToShortString("one" + D + "SvdWeb.dll"), false, h));
  HMODULE first = h;
  ASSERT_TRUE(LoadDLL(ToShortString("two" + D + "SvdWeb.dll"), false, h));
  EXPECT_NE(h, first);
  EXPECT_TRUE(StillLoaded(fs::absolute("one" + D + "SvdWeb" + Ext).string()));
  FreeDLL(first);
  FreeDLL(h);
  EXPECT_FALSE(StillLoaded(fs::absolute("two" + D + "SvdWeb" + Ext).string()));
}

TEST_F(DLLUtlBind, ExactNameOnlyAndTheSubstituteOtherwise) {
  CopyLib("page", "SvdWeb" + Ext);
  HMODULE h = nullptr;
  ASSERT_TRUE(LoadDLL(ToShortString("SvdWeb.dll"), false, h));
  struct Case {
    std::string name;
    HMODULE handle;
    bool bound;
  } cases[] = {
      {"webrequestanswer", h, false},  // letter case counts
      {"WebRequestAnswer", h, true},
      {"", h, false},
      {"WebRequestAnswer", nullptr, false},
      {"WebRequestAnswer", reinterpret_cast<HMODULE>(static_cast<uintptr_t>(31)), false},  // below 32: no lookup
      {"NoSuchExport", h, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DLLLastError = DLLErrEmptyName;  // a success resets any earlier code
    TWebRequestAnswer proc = nullptr;
    EXPECT_EQ(GetDLLProc(proc, c.handle, ToShortString(c.name), false), c.bound);
    if (c.bound) {
      EXPECT_EQ(DLLLastError, 0);
      EXPECT_NE(proc, &ProcNotAssigned);
      EXPECT_NE(proc, nullptr);
    } else {
      EXPECT_EQ(DLLLastError, DLLErrProcNotFound);
      EXPECT_EQ(proc, &ProcNotAssigned);
    }
  }
  // Another procedure type gets a substitute of its own type.
  int (*other)(int) = nullptr;
  EXPECT_FALSE(GetDLLProc(other, h, ToShortString("Missing"), false));
  ReportProcNotAssigned = false;
  EXPECT_EQ(other(5), 0);
  ReportProcNotAssigned = true;
  FreeDLL(h);
}

TEST_F(DLLUtlFree, RunsTheLibraryFinalizationAndIsSafeTwice) {
  CopyLib("page", "SvdWeb" + Ext);
  HMODULE h = nullptr;
  ASSERT_TRUE(LoadDLL(ToShortString("SvdWeb" + Ext), false, h));
  ASSERT_FALSE(svdtest::FileExists("libfini.log"));
  EXPECT_TRUE(FreeDLL(h));
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(svdtest::FileExists("libfini.log"));  // before FreeDLL returned
  DLLLastError = 77;
  EXPECT_TRUE(FreeDLL(h));
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(DLLLastError, 77);
  // A handle the loader never gave out is refused by the platform, not used.
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x4000))));
  EXPECT_EQ(GetLastError(), UnknownHandleError);
}

// The program's output and exit code for each way of ending.
struct HaltCase {
  std::vector<std::string> args;
  int exitCode;
  std::string out;
};

TEST_F(DLLUtlHalt, RunTimeErrorsEndTheProcessAfterTheExitSteps) {
  const std::string lib = TestLib("page");
  const HaltCase cases[] = {
      {{"load-missing"}, 217,
       "unit initialization\nexit procedure\nRuntime error 217\r\nunit finalization DLLLastError=126\n"},
      {{"load-empty"}, 217,
       "unit initialization\nexit procedure\nRuntime error 217\r\nunit finalization DLLLastError=1003\n"},
      {{"proc-missing", lib}, 218,
       "unit initialization\nexit procedure\nRuntime error 218\r\nunit finalization DLLLastError=1002\n"},
      {{"not-assigned", lib}, 0,
       "unit initialization\nbound=0 substitute=1\nDLL procedure not assigned.\r\n"
       "after call file=[keep]\nend of main block\nexit procedure\nunit finalization DLLLastError=1002\n"},
      {{"not-assigned", lib, "quiet"}, 0,
       "unit initialization\nbound=0 substitute=1\n"
       "after call file=[keep]\nend of main block\nexit procedure\nunit finalization DLLLastError=1002\n"},
      {{"throw"}, 217, "unit initialization\nexit procedure\nunit finalization DLLLastError=0\n"},
      {{"normal"}, 0, "unit initialization\nend of main block\nexit procedure\nunit finalization DLLLastError=0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto r = svdtest::Run(CGIGATE_HALTPROG, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  auto r = svdtest::Run(CGIGATE_HALTPROG, {"throw"});
  EXPECT_NE(r.err.find("EConvertError"), std::string::npos) << r.err;
}

TEST_F(DLLUtlHalt, SubstituteRaisesInOutErrorWhenOutputFails) {
  auto r = svdtest::Run(CGIGATE_HALTPROG, {"closed-stdout", TestLib("page")});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("EInOutError: I/O error"), std::string::npos) << r.err;
}
