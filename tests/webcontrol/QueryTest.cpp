// The query text of a request: the "&amp;" / "&" replacement, the parameter
// tokeniser and ParseQuery's effect on a new client (values, words, numbers
// that stop converting, repeated and unknown parameters, image deletion).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "PipePeer.h"
#include "support/TestSupport.h"
#include "webcontrol/AttrUtl.h"
#include "webcontrol/WebControlu.h"

namespace {

// Each "&amp;" and each lone "&" becomes one blank; the match is case-sensitive and not rescanned,
// so "x&amp;amp;y" keeps "amp;y" after its one blank.
TEST(QueryText, AmpersandsBecomeBlanks) {
  struct Case {
    const char* query;
    const char* text;
  } cases[] = {
      {"cmdid=3&channel=1&acq=2&refresh=20", "cmdid=3 channel=1 acq=2 refresh=20"},
      {"cmdid=3&channel=1&amp;acq=2", "cmdid=3 channel=1 acq=2"},
      {"a=1&amp;b=2", "a=1 b=2"},
      {"x&amp;amp;y", "x amp;y"},
      {"x&AMP;y", "x AMP;y"},
      {"&&amp;&", "   "},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(QueryToText(c.query), c.text) << c.query;
}

// Only a blank ends a value (a tab stays in it), an unclosed quote takes the rest of the text, and
// a quoted name keeps its quotes.
TEST(AttrUtl, NextAttrCutsOneParameter) {
  struct Case {
    const char* rest;
    bool result;
    const char* name;
    const char* value;
    const char* restAfter;
  } cases[] = {
      {"a=1 b=2", true, "a", "1", "b=2"},
      {" \t\r\n a=1  \x01", true, "a", "1", ""},
      {"a=\"x y\" b", true, "a", "x y", "b"},
      {"a=\"x y b", true, "a", "x y b", ""},
      {"\"a b\"=1 c", true, "\"a b\"", "1", "c"},
      {"a=1\tb=2 c", true, "a", "1\tb=2", "c"},
      {"flag  b=2", true, "flag", "", " b=2"},
      {"a=1=2", true, "a", "1=2", ""},
      {"=1 a=2", false, "", "1", "a=2"},
      {"   ", false, "", "", ""},
      {"", false, "", "", ""},
      {"a=\xE9 b", true, "a", "\xE9", "b"},
  };
  for (const Case& c : cases) {
    // name and value start as "old", so each case also checks that they are overwritten, even
    // where NextAttr returns false.
    std::string rest = c.rest, name = "old", value = "old";
    EXPECT_EQ(NextAttr(rest, name, value), c.result) << c.rest;
    EXPECT_EQ(name, c.name) << c.rest;
    EXPECT_EQ(value, c.value) << c.rest;
    EXPECT_EQ(rest, c.restAfter) << c.rest;
  }
}

// At most one quote goes from each end, so three quotes leave one and a quote inside the text
// stays.
TEST(AttrUtl, StripQuotesDropsOneAtEachEnd) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"\"a\"", "a"}, {"\"a", "a"}, {"a\"", "a"}, {"\"", ""}, {"\"\"", ""},
               {"\"\"\"", "\""}, {"", ""}, {"a\"b", "a\"b"}};
  for (const Case& c : cases) {
    std::string text = c.in;
    StripQuotes(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

// A TWebClients whose settings file lies in the test's folder and whose
// image folder is the test's html/Svd/.
class ParseQueryTest : public testing::Test {
 protected:
  void SetUp() override {
    // The settings file is written before the constructor so the client list finds it; with the
    // default SvdSubDir, images go to html/Svd/ of the test folder.
    webtest::WriteModuleIni(webtest::WebClientsIni(svdtest::TestDir() + "/html/"));
    clients_ = new TWebClients(nullptr);
  }
  void TearDown() override { delete clients_; }
  // A new address per call gives a fresh client, so no case sees settings left by the previous
  // one.
  TWebClient* NewClient() { return clients_->FindOrAddClient("10.0.0." + std::to_string(++n_)); }
  std::string ImageOf(TWebClient* c, int cmdid) {
    return svdtest::TestDir() + "/html/Svd/" + c->Name() + "_" + std::to_string(cmdid) + ".png";
  }

  TWebClients* clients_ = nullptr;
  int n_ = 0;
};

// An empty query leaves the defaults channel -1, acq 1, cmdid 0, refresh 20; names and acq words
// are case-sensitive, unknown names are ignored, numbers keep their leading digits ("10s" gives
// 10), "$10" reads as hexadecimal 16, and text that does not convert gives 0.
TEST_F(ParseQueryTest, SetsTheClientsSettings) {
  struct Case {
    std::string text;
    int32_t channel, acq, cmdid, refresh;
  } cases[] = {
      {"cmdid=3 channel=1 acq=2 refresh=20", 1, 2, 4, 20},
      {"", -1, 1, 0, 20},
      {"acq=stop", -1, 0, 0, 20},
      {"acq=start", -1, 1, 0, 20},
      {"acq=update", -1, 2, 0, 20},
      {"acq=2", -1, 2, 0, 20},
      {"acq=7", -1, 7, 0, 20},
      {"acq=x2", -1, 2, 0, 20},
      {"acq=Start", -1, 0, 0, 20},
      {"acq=go", -1, 0, 0, 20},
      {"acq=", -1, 0, 0, 20},
      {"acq=\"st op\"", -1, 0, 0, 20},
      {"channel=", 0, 1, 0, 20},
      {"channel", 0, 1, 0, 20},
      {"channel=3abc", 3, 1, 0, 20},
      {"channel=$10", 16, 1, 0, 20},
      {"channel=-1", -1, 1, 0, 20},
      {"channel=+5", 5, 1, 0, 20},
      {"channel=\"4\"", 4, 1, 0, 20},
      {"channel=1=2", 1, 1, 0, 20},
      {"channel=\"1 acq=2", 1, 1, 0, 20},
      {"channel=1 channel=2", 2, 1, 0, 20},
      {"Channel=1 foo=1 refresh=9", -1, 1, 0, 9},
      {"=1 channel=2", -1, 1, 0, 20},
      {"refresh=10s", -1, 1, 0, 10},
      {"refresh=%35", -1, 1, 0, 0},
      {"refresh=-7", -1, 1, 0, -7},
      {"cmdid=5 cmdid=9", -1, 1, 10, 20},
      {"cmdid=abc", -1, 1, 1, 20},
      {"cmdid=2147483647", -1, 1, -2147483647 - 1, 20},
      {"   channel=1    acq=0   ", 1, 0, 0, 20},
  };
  for (const Case& c : cases) {
    TWebClient* client = NewClient();
    client->ParseQuery(c.text);
    EXPECT_EQ(client->ChannelIndex, c.channel) << c.text;
    EXPECT_EQ(client->Acq, c.acq) << c.text;
    // CmdID is one above the last cmdid read: "cmdid=3" gives 4, "cmdid=abc" gives 1 and "cmdid=5
    // cmdid=9" gives 10.
    EXPECT_EQ(client->CmdID, c.cmdid) << c.text;
    EXPECT_EQ(client->Refresh, c.refresh) << c.text;
  }
}

// Each cmdid removes the image named after the counter's value at that moment, so 5 and 9 go while
// 0, 1 and 10 stay.
TEST_F(ParseQueryTest, EveryCmdidDeletesTheImageOfItsOwnCounter) {
  TWebClient* client = NewClient();
  std::filesystem::create_directories(svdtest::TestDir() + "/html/Svd");
  for (int n : {0, 1, 5, 9, 10}) svdtest::WriteFile(ImageOf(client, n), "png");

  client->ParseQuery("cmdid=5 channel=2 cmdid=9");
  EXPECT_EQ(client->CmdID, 10);
  EXPECT_FALSE(svdtest::FileExists(ImageOf(client, 5)));
  EXPECT_FALSE(svdtest::FileExists(ImageOf(client, 9)));
  for (int n : {0, 1, 10}) EXPECT_TRUE(svdtest::FileExists(ImageOf(client, n))) << n;

  // No cmdid, no deletion; a missing image is no error.
  client->ParseQuery("channel=1");
  EXPECT_TRUE(svdtest::FileExists(ImageOf(client, 10)));
  // cmdid=77 with no image of that number raises nothing and still sets the counter to 78.
  client->ParseQuery("cmdid=77");
  EXPECT_EQ(client->CmdID, 78);
}

}  // namespace
