// The control page of one request, compared line by line: the three reply
// cases, the success block with its channel list, actions and refresh field,
// the image line and its two messages, the refresh clamp, the escaping of
// request text, reply text and channel names, the broadcast transport (also
// unanswered), and the page file itself (its name, its CR LF
// lines, what is left when the save or the image conversion fails).
//
// Peers: the svdstation stand-in where its replies fit, a small pipe server
// of the test's own (PipePeer) where a case needs an exact reply. The
// library runs in this process (static build); the server's local address is
// fixed through the cache so the expected URLs are known.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PipePeer.h"
#include "common/Fileu.h"
#include "support/DroppedPipe.h"
#include "support/TestSupport.h"
#include "webcontrol/WebControlu.h"
#include "webcontrol/station/SvdSharedMemu.h"
#include "win32/winmapping.h"
#include "win32/winpipe.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* LocalAddr = "192.0.2.1";
const std::string Action = std::string("http://") + LocalAddr + "/cgi-bin/SvdCGI.exe";
const std::string Title = "<title>SORVEDALE Control Page for Web Clients</title>";
const std::string NotRunning = "SORVEDALE is not running on the server. Start it first.";
// The library builds its file paths with the platform's delimiter.
const std::string D(1, PathDelim);
using svdtest::DroppedPipeError;

using Lines = std::vector<std::string>;

using svdtest::Station;

// Page pieces.
Lines Head(const std::string& refreshLine = "") {
  Lines l{"<html><head>", Title};
  if (!refreshLine.empty()) l.push_back(refreshLine);
  l.push_back("</head><body>");
  return l;
}
std::string RefreshLine(int refresh, int cmdid, int channel, int acq) {
  return "<meta http-equiv=\"refresh\" content=\"" + std::to_string(refresh) + "; url=" + Action + "?cmdid=" +
         std::to_string(cmdid) + "&amp;channel=" + std::to_string(channel) + "&amp;acq=" + std::to_string(acq) +
         "&amp;refresh=" + std::to_string(refresh) + "\">";
}
Lines FormStart(const std::string& addr, const std::string& escapedQuery, int cmdid) {
  return {"<form name=\"SORVEDALEForm\" id=\"SORVEDALEForm\" method=\"get\" action=\"" + Action + "\">",
          "ClientAddr: " + addr + " Last command: " + escapedQuery + "<br />",
          "<input name=\"cmdid\" type=\"hidden\" value=\"" + std::to_string(cmdid) + "\" />"};
}
Lines Channels(const std::vector<std::string>& names, int selected) {
  Lines l{"<strong>Select Channel</strong> <br />", "<select id=\"channel\" name=\"channel\">"};
  for (size_t i = 0; i < names.size(); ++i)
    l.push_back("<option value=\"" + std::to_string(i) + "\" " +
                (static_cast<int>(i) == selected ? "selected=\"selected\" " : "") + ">" + names[i] + "</option>");
  l.push_back("</select><br />");
  return l;
}
Lines Actions(int acq, int refresh) {
  auto checked = [&](int v) { return acq == v ? std::string("checked=\"checked\"") : std::string(); };
  return {"<strong>Select acquisition action</strong><br />",
          "<input id=\"acq\" name=\"acq\" type=\"radio\" value=\"1\" " + checked(1) + ">Start</input><br />",
          "<input id=\"acq\" name=\"acq\" type=\"radio\" value=\"2\" " + checked(2) +
              ">Update</input> Refresh [s]: <input id=\"refresh\" name=\"refresh\" value=\"" +
              std::to_string(refresh) + "\" /><br />",
          "<input id=\"acq\" name=\"acq\" type=\"radio\" value=\"0\" " + checked(0) + ">Stop</input><br />",
          "<hr />", "<input type=\"submit\" />", "<hr />"};
}
Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
Lines Page(const Lines& head, const Lines& form, const Lines& reply) {
  return Join({head, form, reply, {"</form>", "</body></html>"}});
}
const std::vector<std::string> StationChannels{"Channel 1", "Channel 2", "Channel 3"};

class PageTest : public testing::Test {
 protected:
  void SetUp() override {
    html_ = svdtest::TestDir() + D + "html" + D;
    webtest::WriteModuleIni(webtest::WebClientsIni(html_));
    WebClients()->LocalIPCache = LocalAddr;
  }
  void TearDown() override { WebControluFinalization(); }

  // One request through the export's work; the page file's path.
  std::string Answer(const std::string& addr, const std::string& query) {
    ShortString fileName = ToShortString("untouched");
    AnswerWebRequest(ToShortString(addr), ToShortString(query), fileName);
    return fileName.Str();
  }
  // One request; its page's lines (the file is removed, as the gateway does).
  Lines Request(const std::string& addr, const std::string& query) {
    const std::string path = Answer(addr, query);
    bool crlf = false;
    Lines lines = webtest::PageLines(path, &crlf);
    EXPECT_TRUE(crlf) << "the last line ends with CR LF";
    fs::remove(path);
    return lines;
  }
  void SetChannelList(const std::string& list) {
    SharedBlock* block = GetSharedBlock();
    ASSERT_NE(block, nullptr);
    block->ChannelList.Assign(list);
  }
  std::string CopyBmp(const std::string& name) {
    const std::string path = svdtest::TestDir() + "/" + name;
    fs::copy_file(svdtest::TestDataDir() + "/bmpsuite/g/rgb24.bmp", path, fs::copy_options::overwrite_existing);
    return path;
  }
  static bool IsPng(const std::string& path) { return svdtest::ReadFile(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

  std::string html_;
};

TEST_F(PageTest, WithoutAStationThePageShowsThePipeError) {
  const std::string path = Answer("127.0.0.1", "");
  EXPECT_EQ(path, svdtest::TestDir() + D + "TMP0.$$$");
  bool crlf = false;
  EXPECT_EQ(webtest::PageLines(path, &crlf),
            Page(Head(), FormStart("127.0.0.1", "", 0), {"SORVEDALE Error: ER TPipeClient.CreateFile error = 2"}));
  EXPECT_TRUE(crlf);
  // The next name is the next free one: the page files are the gateway's to delete.
  EXPECT_EQ(Answer("127.0.0.1", ""), svdtest::TestDir() + D + "TMP1.$$$");
}

TEST_F(PageTest, AnErrorReplyIsShownWholeAndEscaped) {
  Station station({"--reply-error", "disk <full> & \"x\""});
  EXPECT_EQ(Request("10.1.2.3", "a=<b>&c=\"d\""),
            Page(Head(), FormStart("10.1.2.3", "a=&lt;b&gt; c=&quot;d&quot;", 0),
                 {"SORVEDALE Error: ER disk &lt;full&gt; &amp; &quot;x&quot;"}));
}

TEST_F(PageTest, TheStationsChromatogramBecomesThePagesImage) {
  Station station({});
  // The first page: no channel chosen, the station answers "OK" alone.
  EXPECT_EQ(Request("127.0.0.1", QueryToText("")),
            Page(Head(), FormStart("127.0.0.1", "", 0), Join({Channels(StationChannels, -1), Actions(1, 20)})));

  const std::string query = QueryToText("cmdid=3&channel=1&acq=1&refresh=20");
  const std::string image = html_ + "Svd" + D + "IP127_0_0_1_4.png";
  EXPECT_EQ(Request("127.0.0.1", query),
            Page(Head(), FormStart("127.0.0.1", query, 4),
                 Join({Channels(StationChannels, 1), Actions(1, 20),
                       {"<img src=\"http://192.0.2.1/Svd/IP127_0_0_1_4.png\" alt=\"chromatogram\" />"}})));
  EXPECT_TRUE(IsPng(image));
  // The BMP file is gone once converted.
  for (const auto& e : fs::directory_iterator(svdtest::TestDir() + "/station-out"))
    EXPECT_NE(e.path().extension(), ".bmp") << e.path();

  // The next command (the page's own refresh address) deletes this image.
  const std::string next = QueryToText("cmdid=4&amp;channel=1&amp;acq=2&amp;refresh=20");
  EXPECT_EQ(Request("127.0.0.1", next),
            Page(Head(RefreshLine(20, 5, 1, 2)), FormStart("127.0.0.1", next, 5),
                 Join({Channels(StationChannels, 1), Actions(2, 20),
                       {"<img src=\"http://192.0.2.1/Svd/IP127_0_0_1_5.png\" alt=\"chromatogram\" />"}})));
  EXPECT_FALSE(svdtest::FileExists(image));
  EXPECT_TRUE(IsPng(html_ + "Svd" + D + "IP127_0_0_1_5.png"));
}

TEST_F(PageTest, RefreshAndActionFollowTheQuery) {
  webtest::PipePeer peer({{"OK"}});
  SetChannelList("A,B,C");
  struct Case {
    const char* query;
    int channel, acq, refresh;
    bool refreshLine;
  } cases[] = {
      {"acq=2 refresh=3", -1, 2, 5, true},    {"acq=2 refresh=4", -1, 2, 5, true},
      {"acq=2 refresh=1", -1, 2, 5, true},    {"acq=2 refresh=5", -1, 2, 5, true},
      {"acq=2 refresh=-7", -1, 2, 0, false},  {"acq=2 refresh=0", -1, 2, 0, false},
      {"acq=1 refresh=-7", -1, 1, -7, false}, {"acq=0 refresh=3", -1, 0, 3, false},
      {"acq=5", -1, 5, 20, false},            {"channel=2 acq=update", 2, 2, 20, true},
      {"channel=3", 3, 1, 20, false},         {"channel=-1", -1, 1, 20, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string addr = "10.0.0." + std::to_string(++n);
    EXPECT_EQ(Request(addr, c.query),
              Page(Head(c.refreshLine ? RefreshLine(c.refresh, 0, c.channel, c.acq) : ""),
                   FormStart(addr, c.query, 0), Join({Channels({"A", "B", "C"}, c.channel), Actions(c.acq, c.refresh)})))
        << c.query;
  }
}

TEST_F(PageTest, TheChannelListIsCutAtEveryComma) {
  webtest::PipePeer peer({{"OK"}});
  struct Case {
    const char* list;
    std::vector<std::string> names;
  } cases[] = {{",", {""}}, {"a,b,", {"a", "b"}}, {"a,,b", {"a", "", "b"}}, {"x y_1", {"x y_1"}}};
  int n = 0;
  for (const Case& c : cases) {
    SetChannelList(c.list);
    const std::string addr = "10.0.1." + std::to_string(++n);
    EXPECT_EQ(Request(addr, "channel=0"),
              Page(Head(), FormStart(addr, "channel=0", 0), Join({Channels(c.names, 0), Actions(1, 20)})))
        << c.list;
  }
}

TEST_F(PageTest, AChannelNameCanShowButNeverChangeThePage) {
  webtest::PipePeer peer({{"OK"}});
  // The names come from the data station's channel list, not from the page.
  SetChannelList("A&B,<script>x</script>,\"><b>bold</b>,plain");
  const std::vector<std::string> shown{"A&amp;B", "&lt;script&gt;x&lt;/script&gt;",
                                       "&quot;&gt;&lt;b&gt;bold&lt;/b&gt;", "plain"};
  EXPECT_EQ(Request("127.0.0.1", "channel=3"),
            Page(Head(), FormStart("127.0.0.1", "channel=3", 0), Join({Channels(shown, 3), Actions(1, 20)})));
}

TEST_F(PageTest, OnlyARealOKOrERReplyCounts) {
  webtest::PipePeer peer({{"ok /x.bmp"}, {" OK"}, {"ER"}, {""}, {"", true}, {"Er x"}});
  SetChannelList("A");
  const Lines expected[] = {{NotRunning}, {NotRunning}, {NotRunning}, {NotRunning},
                            {"SORVEDALE Error: ER TPipeClient.Read : Broken pipe, error = " + std::to_string(DroppedPipeError)}, {NotRunning}};
  int n = 0;
  for (const Lines& reply : expected) {
    const std::string addr = "10.0.2." + std::to_string(++n);
    EXPECT_EQ(Request(addr, "q"), Page(Head(), FormStart(addr, "q", 0), reply)) << n;
  }
}

TEST_F(PageTest, AnEmptyChannelListEndsTheSuccessBlockAndLeavesTheBmp) {
  const std::string bmp = CopyBmp("chrom.bmp");
  webtest::PipePeer peer({{"OK " + bmp}});
  EXPECT_EQ(Request("127.0.0.1", "cmdid=1"), Page(Head(), FormStart("127.0.0.1", "cmdid=1", 2), {}));
  EXPECT_TRUE(svdtest::FileExists(bmp));
  EXPECT_FALSE(fs::exists(html_ + "Svd"));
}

TEST_F(PageTest, AMissingBmpGivesNoImageLine) {
  webtest::PipePeer peer({{"OK " + svdtest::TestDir() + "/none.bmp"}, {"OK " + CopyBmp("c.bmp") + "\r\n"}, {"OK"},
                          {"OKX"}});
  SetChannelList("A,B");
  for (const char* addr : {"10.0.3.1", "10.0.3.2", "10.0.3.3", "10.0.3.4"})
    EXPECT_EQ(Request(addr, ""), Page(Head(), FormStart(addr, "", 0), Join({Channels({"A", "B"}, -1), Actions(1, 20)})));
  EXPECT_TRUE(svdtest::FileExists(svdtest::TestDir() + "/c.bmp"));
  EXPECT_FALSE(fs::exists(html_ + "Svd"));
}

TEST_F(PageTest, AnImageFolderThatCannotBeMadeGivesItsMessage) {
  svdtest::WriteFile(svdtest::TestDir() + "/afile", "a regular file");
  WebClients()->HtmlRootDir = svdtest::TestDir() + D + "afile" + D + "html" + D;
  const std::string bmp = CopyBmp("chrom.bmp");
  webtest::PipePeer peer({{"OK " + bmp}});
  SetChannelList("A");
  EXPECT_EQ(Request("127.0.0.1", "channel=0"),
            Page(Head(), FormStart("127.0.0.1", "channel=0", 0),
                 Join({Channels({"A"}, 0), Actions(1, 20),
                       {"!!! could not create directory for the image file: " + svdtest::TestDir() +
                        D + "afile" + D + "html" + D + "Svd" + D + " !!!"}})));
  EXPECT_TRUE(svdtest::FileExists(bmp));
}

TEST_F(PageTest, AFailedConversionGivesItsMessageAndKeepsTheBmp) {
  const std::string bmp = CopyBmp("a&b.bmp");
  // A folder where the PNG file should go: the PNG cannot be written.
  fs::create_directories(html_ + "Svd" + D + "IP127_0_0_1_1.png");
  webtest::PipePeer peer({{"OK " + bmp}});
  SetChannelList("A");
  EXPECT_EQ(Request("127.0.0.1", "cmdid=0"),
            Page(Head(), FormStart("127.0.0.1", "cmdid=0", 1),
                 Join({Channels({"A"}, -1), Actions(1, 20),
                       {"!!! Failed to convert Chromatogram bmp image " + svdtest::TestDir() +
                        "/a&amp;b.bmp to png format (" + html_ + "Svd" + D + "IP127_0_0_1_1.png) !!!"}})));
  EXPECT_TRUE(svdtest::FileExists(bmp));
}

TEST_F(PageTest, AnUnreadableBmpEndsTheCallWithItsError) {
  const std::string bmp = svdtest::TestDir() + "/bad.bmp";
  svdtest::WriteFile(bmp, "this is not a bitmap");
  webtest::PipePeer peer({{"OK " + bmp}});
  SetChannelList("A");
  ShortString fileName = ToShortString("untouched");
  EXPECT_THROW(AnswerWebRequest(ToShortString("127.0.0.1"), ToShortString(""), fileName), EInvalidGraphic);
  EXPECT_EQ(fileName.Str(), "untouched");
  EXPECT_TRUE(svdtest::FileExists(bmp));
  EXPECT_FALSE(svdtest::FileExists(svdtest::TestDir() + "/TMP0.$$$"));
  // The client is left ready for the next call.
  TWebClient* client = WebClients()->FindOrAddClient("127.0.0.1");
  EXPECT_EQ(client->PageLines, nullptr);
  EXPECT_EQ(client->ChannelNames, nullptr);
}

TEST_F(PageTest, WithEveryPageNameTakenTheCallFails) {
  // Every name reserved by a living request (this process).
  for (int n = 0; n < 999; ++n) ASSERT_EQ(UniqueFileName(), svdtest::TestDir() + D + "TMP" + std::to_string(n) + ".$$$");
  ShortString fileName = ToShortString("untouched");
  try {
    AnswerWebRequest(ToShortString("127.0.0.1"), ToShortString(""), fileName);
    FAIL() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message, "Cannot create file ");
  }
  EXPECT_EQ(fileName.Str(), "untouched");
  EXPECT_FALSE(svdtest::FileExists(svdtest::TestDir() + "/TMP999.$$$"));
}

#ifndef _WIN32
// The cases below fork a child (a file-size limit, a current folder, a
// holder of the block's name, the stand-in's platform switch) and are
// POSIX-only; under Wine the broadcast transport is checked end to end.

// Runs `body` in a forked child; its exit code.
int InChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(PageTest, AFailedSaveLeavesNoReservedPageFile) {
  // Files may be created but not written to: the name is reserved, the page
  // cannot be saved.
  ASSERT_NE(GetSharedBlock(), nullptr);  // opened before the limit applies
  const std::string result = svdtest::TestDir() + "/child-result";
  const int rc = InChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit none{0, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &none);
    try {
      Answer("127.0.0.1", "");
      return 1;
    } catch (const EFCreateError& e) {
      setrlimit(RLIMIT_FSIZE, &old);
      svdtest::WriteFile(result, e.Message);
      return 0;
    }
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(svdtest::ReadFile(result), "Cannot create file " + svdtest::TestDir() + "/TMP0.$$$");
  EXPECT_FALSE(svdtest::FileExists(svdtest::TestDir() + "/TMP0.$$$"));
}

TEST_F(PageTest, APagePathLongerThan255CharactersIsNoNameAndNothingIsWritten) {
  // A current folder whose page path would be 259 characters long; cut to
  // 255 it would name "TMP0." beside "TMP0.$$$".
  std::string deep = svdtest::TestDir();
  while (deep.size() + 51 < 249) deep += "/" + std::string(50, 'd');
  deep += "/" + std::string(250 - deep.size() - 1, 'e');
  ASSERT_EQ(deep.size(), 250u);
  fs::create_directories(deep);
  const std::string result = svdtest::TestDir() + "/child-result";
  const int rc = InChild([&] {
    if (chdir(deep.c_str()) != 0) return 2;
    try {
      Answer("127.0.0.1", "");
      return 1;
    } catch (const EFCreateError& e) {
      svdtest::WriteFile(result, e.Message);
      return 0;
    }
  });
  ASSERT_EQ(rc, 0);
  // The same error as when every name is taken.
  EXPECT_EQ(svdtest::ReadFile(result), "Cannot create file ");
  EXPECT_TRUE(fs::is_empty(deep));
}

TEST_F(PageTest, WithoutASharedBlockNothingIsExchanged) {
  // Another process holds a mapping of the block's name that is too small
  // for the block: no view can be mapped.
  const std::string ready = svdtest::TestDir() + "/small-block.ready";
  std::fflush(nullptr);
  const pid_t holder = fork();
  if (holder == 0) {
    if (!CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, SharedBlockName)) _exit(1);
    svdtest::WriteFile(ready, "1");
    for (;;) pause();
  }
  ASSERT_TRUE(svdtest::WaitFor([&] { return svdtest::FileExists(ready); }));
  webtest::PipePeer peer({{"OK"}});
  EXPECT_EQ(Request("127.0.0.1", "channel=1"),
            Page(Head(), FormStart("127.0.0.1", "channel=1", 0),
                 {"SORVEDALE Error: ER shared memory block SvdSharedMem is not available"}));
  EXPECT_EQ(GetSharedBlock(), nullptr);
  EXPECT_TRUE(peer.Requests().empty());
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

TEST_F(PageTest, AnUnansweredBroadcastIsNoReplyWhateverTheQuery) {
  setenv("SVD_WIN32_PLATFORM", "1", 1);
  SetChannelList("A");
  const std::string bmp = CopyBmp("named.bmp");
  // No window answers: the slot still holds the query, which looks like a
  // success reply naming an existing BMP file.
  const std::string query = QueryToText("OK&" + bmp);
  ASSERT_EQ(query, "OK " + bmp);
  EXPECT_EQ(Request("127.0.0.1", "OK&" + bmp), Page(Head(), FormStart("127.0.0.1", query, 0), {NotRunning}));
  EXPECT_TRUE(svdtest::FileExists(bmp));
  EXPECT_FALSE(fs::exists(html_ + "Svd"));
  unsetenv("SVD_WIN32_PLATFORM");
}

TEST_F(PageTest, TheBroadcastTransportGivesTheSamePage) {
  setenv("SVD_WIN32_PLATFORM", "1", 1);
  // Nobody answers the broadcast: the query stays in the slot.
  EXPECT_EQ(Request("127.0.0.1", "channel=0"), Page(Head(), FormStart("127.0.0.1", "channel=0", 0), {NotRunning}));

  Station station({});
  EXPECT_EQ(Request("127.0.0.2", "cmdid=7 channel=2 acq=1"),
            Page(Head(), FormStart("127.0.0.2", "cmdid=7 channel=2 acq=1", 8),
                 Join({Channels(StationChannels, 2), Actions(1, 20),
                       {"<img src=\"http://192.0.2.1/Svd/IP127_0_0_2_8.png\" alt=\"chromatogram\" />"}})));
  EXPECT_TRUE(IsPng(html_ + "Svd/IP127_0_0_2_8.png"));
  unsetenv("SVD_WIN32_PLATFORM");
}
#endif

}  // namespace
