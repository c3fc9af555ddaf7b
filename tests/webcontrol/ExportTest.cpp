// The loaded library SvdWeb.so as the gateway meets it: WebRequestAnswer
// found by name, one request from address and query to page file, errors
// leaving the export with the result buffer untouched, and the settings
// file, written when the library unloads after a call and never touched by
// a load and unload without one.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PipePeer.h"
#include "common/SvdWebApi.h"
#include "net/IdIPWatch.h"
#include "support/TestSupport.h"
#include "webcontrol/station/SvdSharedMemu.h"

namespace fs = std::filesystem;

namespace {

const std::string LibraryPath = svdtest::BuildDir() + "/SvdWeb.so";

class Library {
 public:
  Library() {
    handle_ = dlopen(LibraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle_, nullptr) << dlerror();
    if (handle_) answer_ = reinterpret_cast<TWebRequestAnswer>(dlsym(handle_, WebRequestAnswerName));
    EXPECT_NE(answer_, nullptr);
  }
  ~Library() { Unload(); }
  // Unloads and checks that the library is really gone (its finalisation ran).
  void Unload() {
    if (!handle_) return;
    EXPECT_EQ(dlclose(handle_), 0);
    handle_ = nullptr;
    EXPECT_EQ(dlopen(LibraryPath.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
  }
  // One call; the result buffer as the call left it.
  std::string Answer(const std::string& addr, const std::string& query, const std::string& before = "untouched") {
    const ShortString a = ToShortString(addr), q = ToShortString(query);
    ShortString result = ToShortString(before);
    answer_(&a, &q, &result);
    return result.Str();
  }

 private:
  void* handle_ = nullptr;
  TWebRequestAnswer answer_ = nullptr;
};

using svdtest::Station;

std::string IniPath() { return svdtest::TestDir() + "/SvdWeb.INI"; }

TEST(SvdWebLibrary, LoadingAndUnloadingWithoutACallLeavesTheSettingsAlone) {
  const std::string ini = "; kept as it is\r\n[TWebClients]\r\nSvdSubDir=web\r\n";
  webtest::WriteSvdWebIni(ini);
  {
    Library lib;
  }
  EXPECT_EQ(svdtest::ReadFile(IniPath()), ini);
}

TEST(SvdWebLibrary, UnloadingAfterACallWritesTheFourSettings) {
  webtest::WriteSvdWebIni("[Other]\r\nx=1\r\n[TWebClients]\r\nSvdSubDir=web\r\nHtmlRootDir=\r\n");
  Library lib;
  // (No cmdid here: it would delete an image under the default document folder.)
  const std::string path = lib.Answer("127.0.0.1", "channel=0");
  EXPECT_EQ(path, svdtest::TestDir() + "/TMP0.$$$");
  const std::vector<std::string> page = webtest::PageLines(path);
  ASSERT_EQ(page.size(), 9u);
  EXPECT_EQ(page[6], "SORVEDALE Error: ER TPipeClient.CreateFile error = 2");
  // Nothing is saved before the unload.
  EXPECT_EQ(svdtest::ReadFile(IniPath()), "[Other]\r\nx=1\r\n[TWebClients]\r\nSvdSubDir=web\r\nHtmlRootDir=\r\n");
  lib.Unload();
  EXPECT_EQ(svdtest::ReadFile(IniPath()),
            "[Other]\r\nx=1\r\n[TWebClients]\r\nSvdSubDir=web\r\nHtmlRootDir=/var/www/html/\r\nTag=0\r\n"
            "SvdExePathName=/opt/SORVEDALE/SORVEDALE\r\n");
}

TEST(SvdWebLibrary, AnErrorLeavesTheExportAndTheBufferAsItWas) {
  webtest::WriteSvdWebIni(webtest::WebClientsIni(svdtest::TestDir() + "/html/"));
  const std::string bmp = svdtest::TestDir() + "/bad.bmp";
  svdtest::WriteFile(bmp, "BM but not a bitmap");
  // The channel list lives in the shared block, which this process holds
  // open beside the library.
  ASSERT_NE(GetSharedBlock(), nullptr);
  GetSharedBlock()->ChannelList.Assign("A,B");
  auto peer = std::make_unique<webtest::PipePeer>(std::vector<webtest::PipePeer::Reply>{{"OK " + bmp}});
  Library lib;
  try {
    lib.Answer("::1", "");
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "''IP::1'' is not a valid component name");
  }
  std::string after = "not called";
  EXPECT_THROW(after = lib.Answer("127.0.0.1", "channel=0"), std::exception);
  EXPECT_EQ(after, "not called");
  EXPECT_TRUE(svdtest::FileExists(bmp));
  EXPECT_FALSE(svdtest::FileExists(svdtest::TestDir() + "/TMP0.$$$"));
  // The same client answers the next call.
  peer.reset();
  peer = std::make_unique<webtest::PipePeer>(std::vector<webtest::PipePeer::Reply>{{"ER busy"}});
  const std::vector<std::string> page = webtest::PageLines(lib.Answer("127.0.0.1", ""));
  ASSERT_EQ(page.size(), 9u);
  EXPECT_EQ(page[6], "SORVEDALE Error: ER busy");
}

TEST(SvdWebLibrary, OneRequestFromQueryToPage) {
  webtest::WriteSvdWebIni(webtest::WebClientsIni(svdtest::TestDir() + "/html/"));
  TIdIPWatch watch(nullptr);
  const std::string ip = watch.LocalIP();
  Station station({});
  Library lib;
  const std::string path = lib.Answer("127.0.0.1", "cmdid=3&channel=1&amp;acq=2&refresh=20");
  const std::vector<std::string> page = webtest::PageLines(path);
  ASSERT_GE(page.size(), 8u);
  EXPECT_EQ(page[2], "<meta http-equiv=\"refresh\" content=\"20; url=http://" + ip +
                         "/cgi-bin/SvdCGI.exe?cmdid=4&amp;channel=1&amp;acq=2&amp;refresh=20\">");
  EXPECT_EQ(page[5], "ClientAddr: 127.0.0.1 Last command: cmdid=3 channel=1 acq=2 refresh=20<br />");
  EXPECT_EQ(page[page.size() - 3], "<img src=\"http://" + ip + "/Svd/IP127_0_0_1_4.png\" alt=\"chromatogram\" />");
  EXPECT_TRUE(svdtest::FileExists(svdtest::TestDir() + "/html/Svd/IP127_0_0_1_4.png"));
}

}  // namespace
