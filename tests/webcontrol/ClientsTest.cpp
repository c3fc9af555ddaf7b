// The web clients: client names, finding and creating clients, the
// settings that TWebClients loads and saves, and the page addresses and
// image names built from a client and the settings.
#include <gtest/gtest.h>

#include <string>

#include "PipePeer.h"
#include "common/WinUtl.h"
#include "net/IdIPWatch.h"
#include "support/TestSupport.h"
#include "webcontrol/WebControlu.h"

namespace {

// Keeps only the part after the last PathDelim of the module's INI name and puts it in the test
// folder; a name with no PathDelim is kept whole, since rfind's npos + 1 is 0.
std::string IniPath() {
  const std::string name = GetModuleIniName();
  return svdtest::TestDir() + "/" + name.substr(name.rfind(PathDelim) + 1);
}

// Dots and underscores swap under the "IP" prefix, so each pair must turn back exactly; the empty
// address is just "IP".
TEST(ClientNames, AddressAndNameTurnIntoEachOther) {
  struct Case {
    const char* addr;
    const char* name;
  } cases[] = {{"192.168.1.20", "IP192_168_1_20"}, {"127.0.0.1", "IP127_0_0_1"}, {"", "IP"}, {"a..b", "IPa__b"}};
  for (const Case& c : cases) {
    EXPECT_EQ(AddrToName(c.addr), c.name);
    EXPECT_EQ(NameToAddr(c.name), c.addr);
  }
  // The first two characters go whatever they are.
  EXPECT_EQ(NameToAddr("xy1_2"), "1.2");
  // A name shorter than the two dropped characters gives an empty address.
  EXPECT_EQ(NameToAddr("I"), "");
}

class WebClientsTest : public testing::Test {
 protected:
  // Each test starts from a written INI with its HTML root in the test folder, so every
  // TWebClients loads known settings.
  void SetUp() override { webtest::WriteModuleIni(webtest::WebClientsIni(svdtest::TestDir() + "/html/")); }
};

TEST_F(WebClientsTest, AClientIsFoundByItsAddressAndKeepsItsState) {
  TWebClients clients(nullptr);
  TWebClient* c = clients.FindOrAddClient("127.0.0.1");
  EXPECT_EQ(c->Name(), "IP127_0_0_1");
  EXPECT_EQ(c->ClientAddr(), "127.0.0.1");
  EXPECT_EQ(c->Clients(), &clients);
  EXPECT_EQ(c->ChannelIndex, -1);
  EXPECT_EQ(c->Acq, AcqStart);
  EXPECT_EQ(c->CmdID, 0);
  EXPECT_EQ(c->Refresh, DefaultRefresh);
  EXPECT_EQ(c->PageLines, nullptr);
  EXPECT_EQ(c->ChannelNames, nullptr);
  EXPECT_EQ(c->HostPipe, nullptr);

  // The client is expected to hold CmdID one past the query's cmdid: 3 gives 4.
  c->ParseQuery("cmdid=3 channel=1 acq=2 refresh=7");
  TWebClient* again = clients.FindOrAddClient("127.0.0.1");
  EXPECT_EQ(again, c);
  EXPECT_EQ(again->CmdID, 4);
  EXPECT_EQ(again->Refresh, 7);

  // Names are compared without regard to letter case.
  TWebClient* host = clients.FindOrAddClient("host.a");
  EXPECT_EQ(clients.FindOrAddClient("HOST.A"), host);
  EXPECT_EQ(clients.ComponentCount(), 2);

  TWebClient* empty = clients.FindOrAddClient("");
  EXPECT_EQ(empty->Name(), "IP");
  EXPECT_EQ(empty->ClientAddr(), "");
}

// "::1" turns into "IP::1", which is no valid identifier; the second attempt fails the same way,
// so the first left no client behind to be found.
TEST_F(WebClientsTest, AnAddressThatGivesNoIdentifierIsRefusedEveryTime) {
  TWebClients clients(nullptr);
  for (int i = 0; i < 2; ++i) {
    try {
      clients.FindOrAddClient("::1");
      FAIL() << "no error";
    } catch (const EComponentError& e) {
      EXPECT_EQ(e.Message, "''IP::1'' is not a valid component name");
    }
  }
  // A hyphen or a space is refused too, as AddrToName keeps them in the name.
  EXPECT_THROW(clients.FindOrAddClient("10-0-0-1"), EComponentError);
  EXPECT_THROW(clients.FindOrAddClient("1 2"), EComponentError);
}

TEST_F(WebClientsTest, SettingsAreLoadedAtCreationAndSavedAtDestruction) {
  {
    TWebClients clients(nullptr);
    EXPECT_EQ(clients.HtmlRootDir, svdtest::TestDir() + "/html/");
    EXPECT_EQ(clients.SvdSubDir, "Svd");
    EXPECT_EQ(clients.SvdExePathName, DefaultSvdExePathName);
    EXPECT_EQ(clients.LocalIPCache, "");
    EXPECT_GE(clients.HostMsgID, 0xC000u);
    clients.FindOrAddClient("1.2.3.4");
  }
  // The INI is written with "\r\n" lines in this key order; neither LocalIPCache nor the added
  // client appears in it.
  EXPECT_EQ(svdtest::ReadFile(IniPath()), "[TWebClients]\r\nHtmlRootDir=" + svdtest::TestDir() +
                                              "/html/\r\nSvdSubDir=Svd\r\nTag=0\r\n"
                                              "SvdExePathName=" + DefaultSvdExePathName + "\r\n");

  // An empty key keeps the default; a missing file gives every default.
  svdtest::WriteFile(IniPath(), "[TWebClients]\r\nSvdSubDir=\r\nHtmlRootDir=/srv/www/\r\n");
  {
    TWebClients clients(nullptr);
    EXPECT_EQ(clients.SvdSubDir, "Svd");
    EXPECT_EQ(clients.HtmlRootDir, "/srv/www/");
    // The changed value is saved at destruction and read back by the next instance.
    clients.SvdSubDir = "web";
  }
  {
    TWebClients clients(nullptr);
    EXPECT_EQ(clients.SvdSubDir, "web");
  }
}

TEST_F(WebClientsTest, AFailedLoadSavesNothing) {
  const std::string ini = "[TWebClients]\r\nTag=abc\r\nSvdSubDir=kept\r\n";
  svdtest::WriteFile(IniPath(), ini);
  try {
    TWebClients clients(nullptr);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "'abc' is not a valid integer value");
  }
  // A conversion error while loading leaves the file byte for byte as it was, so the destructor's
  // save never ran.
  EXPECT_EQ(svdtest::ReadFile(IniPath()), ini);
}

TEST_F(WebClientsTest, PublishedPropertiesComeInTheirOrder) {
  auto names = [](const TPropList& list) {
    std::string s;
    for (const TPropInfo& p : list) s += p.Name + " ";
    return s;
  };
  EXPECT_EQ(names(TWebClients::StaticPropList()), "Name Tag HtmlRootDir SvdSubDir SvdExePathName ");
  EXPECT_EQ(names(TWebClient::StaticPropList()), "Name Tag ChannelIndex Acq CmdID Refresh ");
}

TEST_F(WebClientsTest, AddressesAndImageNames) {
  TWebClients clients(nullptr);
  clients.LocalIPCache = "10.0.0.1";
  clients.HtmlRootDir = "/var/www/html/";
  TWebClient* c = clients.FindOrAddClient("10.0.0.7");
  c->ChannelIndex = -1;
  c->Acq = 2;
  c->CmdID = 4;
  c->Refresh = 20;
  // Addresses use LocalIPCache as set, so no network lookup happens here; query separators are
  // HTML-escaped as "&amp;".
  EXPECT_EQ(c->FormActionURL(), "http://10.0.0.1/cgi-bin/SvdCGI.exe");
  EXPECT_EQ(c->QueryParams(), "?cmdid=4&amp;channel=-1&amp;acq=2&amp;refresh=20");
  EXPECT_EQ(c->ImageSuffix(), "_4");
  const std::string d(1, PathDelim);
  EXPECT_EQ(clients.ImageDir(), "/var/www/html/Svd" + d);
  EXPECT_EQ(c->ImageDir(), "/var/www/html/Svd" + d);
  EXPECT_EQ(c->ImagePath(), "/var/www/html/Svd" + d + "IP10_0_0_7_4.png");
  EXPECT_EQ(c->ImageURL(), "http://10.0.0.1/Svd/IP10_0_0_7_4.png");

  c->CmdID = -3;
  clients.HtmlRootDir = "/srv/root";
  clients.SvdSubDir = "img";
  // HtmlRootDir and SvdSubDir are joined without a delimiter, so "/srv/root" and "img" give
  // "/srv/rootimg", and a negative CmdID keeps its sign in "_-3".
  EXPECT_EQ(c->ImagePath(), "/srv/rootimg" + d + "IP10_0_0_7_-3.png");
  EXPECT_EQ(c->ImageURL(), "http://10.0.0.1/img/IP10_0_0_7_-3.png");
}

TEST_F(WebClientsTest, TheLocalAddressIsAskedOnceAndKept) {
  TWebClients clients(nullptr);
  TIdIPWatch watch(nullptr);
  const std::string expected = watch.LocalIP();
  ASSERT_FALSE(expected.empty());
  // With an empty cache LocalIP asks the system and stores the answer; once the cache is set it is
  // returned unasked, and client addresses follow it.
  EXPECT_EQ(clients.LocalIP(), expected);
  EXPECT_EQ(clients.LocalIPCache, expected);
  clients.LocalIPCache = "192.0.2.9";
  EXPECT_EQ(clients.LocalIP(), "192.0.2.9");
  EXPECT_EQ(clients.FindOrAddClient("1.1.1.1")->FormActionURL(), "http://192.0.2.9/cgi-bin/SvdCGI.exe");
}

}  // namespace
