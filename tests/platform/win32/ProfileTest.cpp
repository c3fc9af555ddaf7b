// Profile (INI) files: the Windows semantics of GetPrivateProfileStringA and
// WritePrivateProfileStringA on real files, refused writes (also for a
// process without rights), concurrent writers, writers killed half-way, a
// write that changes nothing, and TIniFile and TBatchIniFile over them.
#include <signal.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "vcl/IniFiles.h"
#include "vcl/SysUtils.h"
#include "win32/windows.h"

namespace fs = std::filesystem;

namespace {

std::string Get(const char* section, const char* key, const char* def, const char* file,
                DWORD size = 256) {
  std::vector<char> buffer(size + 1, '#');
  DWORD n = GetPrivateProfileStringA(section, key, def, buffer.data(), size, file);
  EXPECT_EQ(buffer[n], '\0');
  return std::string(buffer.data(), n);
}

BOOL Put(const char* section, const char* key, const char* value, const char* file) {
  return WritePrivateProfileStringA(section, key, value, file);
}

// Runs `attempt` in a child process without rights (user and group 65534);
// its exit code is the attempt's result.
int AsNobody(const std::function<int()>& attempt) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    _exit(attempt());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(Profile, FirstWriteCreatesTheFileAndLinesEndWithCrLf) {
  ASSERT_FALSE(fs::exists("new.ini"));
  ASSERT_TRUE(Put("Env", "SvdWebDLLDir", "/opt/svd/", "new.ini"));
  EXPECT_EQ(svdtest::ReadFile("new.ini"), "[Env]\r\nSvdWebDLLDir=/opt/svd/\r\n");
  ASSERT_TRUE(Put("Env", "Other", "1", "new.ini"));
  ASSERT_TRUE(Put("TWebClients", "Tag", "5", "new.ini"));
  ASSERT_TRUE(Put("Env", "SvdWebDLLDir", "", "new.ini"));
  EXPECT_EQ(svdtest::ReadFile("new.ini"),
            "[Env]\r\nSvdWebDLLDir=\r\nOther=1\r\n[TWebClients]\r\nTag=5\r\n");
}

TEST(Profile, SectionsAndKeysIgnoreLetterCase) {
  ASSERT_TRUE(Put("TWebClients", "HtmlRootDir", "/var/www/html/", "c.ini"));
  EXPECT_EQ(Get("twebclients", "HTMLROOTDIR", "", "c.ini"), "/var/www/html/");
  // A write in other letter case changes the one line; no second section.
  ASSERT_TRUE(Put("TWEBCLIENTS", "htmlrootdir", "/srv/", "c.ini"));
  EXPECT_EQ(Get("TWebClients", "HtmlRootDir", "", "c.ini"), "/srv/");
  std::string content = svdtest::ReadFile("c.ini");
  EXPECT_EQ(content.find('['), content.rfind('['));
  EXPECT_EQ(content.find("/var/www"), std::string::npos);
}

TEST(Profile, WriteKeepsEveryOtherLineByteForByte) {
  const std::string before =
      "; settings\n"
      "[Env]\r\n"
      "SvdWebDLLDir = old \r\n"
      "\r\n"
      "[TWebClients]\n"
      "Tag=1\n"
      "  HtmlRootDir = \"/var/www/html/\"\n"
      "no equals sign\n"
      "\n"
      "[Last]\r\n"
      "k=v";
  svdtest::WriteFile("keep.ini", before);
  ASSERT_TRUE(Put("Env", "SvdWebDLLDir", "new", "keep.ini"));
  ASSERT_TRUE(Put("Env", "Added", "1", "keep.ini"));
  ASSERT_TRUE(Put("TWebClients", "SvdSubDir", "Svd", "keep.ini"));
  ASSERT_TRUE(Put("Last", "k2", "x", "keep.ini"));
  ASSERT_TRUE(Put("New", "a", "b", "keep.ini"));
  EXPECT_EQ(svdtest::ReadFile("keep.ini"),
            "; settings\n"
            "[Env]\r\n"
            "SvdWebDLLDir=new\r\n"
            "Added=1\r\n"
            "\r\n"
            "[TWebClients]\n"
            "Tag=1\n"
            "  HtmlRootDir = \"/var/www/html/\"\n"
            "no equals sign\n"
            "SvdSubDir=Svd\r\n"
            "\n"
            "[Last]\r\n"
            "k=v\r\n"
            "k2=x\r\n"
            "[New]\r\n"
            "a=b\r\n");
  EXPECT_EQ(Get("TWebClients", "HtmlRootDir", "", "keep.ini"), "/var/www/html/");
}

TEST(Profile, ValuesAreTrimmedOfBlanksAndOnePairOfQuotes) {
  svdtest::WriteFile("v.ini",
                     "[S]\r\n"
                     "plain =  value  \r\n"
                     "quoted = \"  two  words \" \r\n"
                     "half=\"open\r\n"
                     "empty=\r\n"
                     "emptyq=\"\"\r\n"
                     "pair=\"a\" \"b\"\r\n"
                     "tabs=\tx y\t\r\n"
                     "lf=unix\n"
                     "[T]\r\n"
                     "plain=other section\r\n");
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"plain", "value"}, {"quoted", "  two  words "}, {"half", "\"open"}, {"empty", ""},
      {"emptyq", ""},     {"pair", "a\" \"b"},         {"tabs", "x y"},    {"lf", "unix"}};
  for (const auto& [key, value] : cases) EXPECT_EQ(Get("S", key, "def", "v.ini"), value) << key;
  EXPECT_EQ(Get("T", "plain", "", "v.ini"), "other section");
}

// Where a read looks: the first section of the name, up to the next section
// header, and there the first key of the name; the line ends CR LF, LF or
// none; a write finds the same line (it changes that one and no other).
TEST(Profile, ReadAndWriteFindTheFirstSectionAndKeyOfTheName) {
  struct Case {
    const char* what;
    std::string text;
    const char* expected;  // the value of S/k, or "-" when there is none
    std::string afterWrite;  // the text after writing S/k=new
  };
  const std::vector<Case> cases = {
      {"a second section of the name is not looked at", "[S]\nk=1\n[T]\nk=0\n[S]\nk=2\n", "1",
       "[S]\nk=new\n[T]\nk=0\n[S]\nk=2\n"},
      {"the key only in the second section of the name", "[S]\nx=1\n[S]\nk=2\n", "-",
       "[S]\nx=1\nk=new\r\n[S]\nk=2\n"},
      {"the first of two keys of the name", "[s]\r\nK = 1\r\nk=2\r\n", "1", "[s]\r\nk=new\r\nk=2\r\n"},
      {"a key before any section", "k=0\r\n[S]\r\nk=1", "1", "k=0\r\n[S]\r\nk=new\r\n"},
      {"a header with text after it", " [ S ] x\nk=1\n", "1", " [ S ] x\nk=new\n"},
      {"a carriage return inside a line", "[S]\nk=a\rb\n", "a\rb", "[S]\nk=new\n"},
      {"an empty key name and a line without =", "[S]\n=x\nk\nk=3\n", "3", "[S]\n=x\nk\nk=new\n"},
  };
  for (const Case& c : cases) {
    svdtest::WriteFile("find.ini", c.text);
    EXPECT_EQ(Get("S", "k", "-", "find.ini"), c.expected) << c.what;
    TBatchIniFile batch("find.ini");
    EXPECT_EQ(batch.ReadString("S", "k", "-"), c.expected) << c.what;
    ASSERT_TRUE(Put("S", "k", "new", "find.ini")) << c.what;
    EXPECT_EQ(svdtest::ReadFile("find.ini"), c.afterWrite) << c.what;
    EXPECT_EQ(Get("S", "k", "-", "find.ini"), "new") << c.what;
  }
}

TEST(Profile, MissingFileSectionOrKeyGivesTheDefault) {
  svdtest::WriteFile("d.ini", "[S]\r\nk=v\r\n");
  EXPECT_EQ(Get("S", "missing", "def", "d.ini"), "def");
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Get("Other", "k", "def  ", "d.ini"), "def");  // trailing blanks of the default go
  EXPECT_EQ(Get("S", "k", "def", "nofile.ini"), "def");
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Get("S", "missing", nullptr, "d.ini"), "");
  EXPECT_FALSE(fs::exists("nofile.ini"));  // reading creates nothing
}

TEST(Profile, ValueIsCutToTheBufferLessOne) {
  svdtest::WriteFile("t.ini", "[S]\r\nk=abcdef\r\n");
  EXPECT_EQ(Get("S", "k", "", "t.ini", 4), "abc");
  EXPECT_EQ(Get("S", "k", "", "t.ini", 6), "abcde");
  EXPECT_EQ(Get("S", "k", "", "t.ini", 7), "abcdef");
  EXPECT_EQ(Get("S", "k", "", "t.ini", 1), "");
  EXPECT_EQ(Get("S", "nokey", "defdef", "t.ini", 4), "def");
}

TEST(Profile, NullValueRemovesTheKey) {
  svdtest::WriteFile("r.ini", "[S]\r\na=1\r\nb=2\r\n[T]\r\na=3\r\n");
  ASSERT_TRUE(Put("s", "A", nullptr, "r.ini"));
  EXPECT_EQ(svdtest::ReadFile("r.ini"), "[S]\r\nb=2\r\n[T]\r\na=3\r\n");
  ASSERT_TRUE(Put("S", "gone", nullptr, "r.ini"));
  ASSERT_TRUE(Put("S", "gone", nullptr, "never.ini"));
  EXPECT_FALSE(fs::exists("never.ini"));
}

// The new file takes the old one's place with its mode; a settings file kept
// behind a link stays a link to the file that receives the write.
TEST(Profile, WriteKeepsTheModeAndTheLink) {
  svdtest::WriteFile("real.ini", "[S]\r\nk=1\r\n");
  ASSERT_EQ(chmod("real.ini", 0640), 0);
  fs::create_symlink("real.ini", "link.ini");
  ASSERT_TRUE(Put("S", "k", "2", "link.ini"));
  EXPECT_TRUE(fs::is_symlink("link.ini"));
  EXPECT_EQ(svdtest::ReadFile("real.ini"), "[S]\r\nk=2\r\n");
  struct stat st;
  ASSERT_EQ(stat("real.ini", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(fs::exists("real.ini.tmp"));
}

TEST(Profile, RefusedWriteIsReportedAsFailure) {
  svdtest::WriteFile("regular", "x");
  EXPECT_FALSE(Put("S", "k", "v", "regular/x.ini"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(Put("S", "k", "v", "nofolder/x.ini"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  fs::create_directory("folder.ini");
  EXPECT_FALSE(Put("S", "k", "v", "folder.ini"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Profile, WriteWithoutRightsFailsAndChangesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
  // The child must reach the folder but may not write in it.
  ASSERT_EQ(chmod(svdtest::TestDir().c_str(), 0755), 0);
  fs::create_directory("ro");
  ASSERT_EQ(chmod("ro", 0755), 0);
  svdtest::WriteFile("ro/x.ini", "[S]\r\nk=old\r\n");
  ASSERT_EQ(chmod("ro/x.ini", 0644), 0);

  auto attempt = [](const char* file) {
    return [file] {
      if (Put("S", "k", "new", file)) return 0;
      return static_cast<int>(GetLastError());
    };
  };
  // A file open to every writer still needs a folder that takes the new file.
  svdtest::WriteFile("ro/open.ini", "[S]\r\nk=old\r\n");
  ASSERT_EQ(chmod("ro/open.ini", 0666), 0);
  EXPECT_EQ(AsNobody(attempt("ro/x.ini")), static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(AsNobody(attempt("ro/new.ini")), static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(AsNobody(attempt("ro/open.ini")), static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(svdtest::ReadFile("ro/x.ini"), "[S]\r\nk=old\r\n");
  EXPECT_EQ(svdtest::ReadFile("ro/open.ini"), "[S]\r\nk=old\r\n");
  EXPECT_FALSE(fs::exists("ro/new.ini"));
  EXPECT_FALSE(fs::exists("ro/open.ini.tmp"));
  // Reading needs no write right.
  EXPECT_EQ(AsNobody([] { return Get("S", "k", "", "ro/x.ini") == "old" ? 0 : 1; }), 0);
}

TEST(Profile, ConcurrentWritersLoseNoKey) {
  constexpr int kProcs = 4, kKeys = 100;
  std::vector<std::unique_ptr<svdtest::Child>> children;
  for (int i = 0; i < kProcs; ++i)
    children.push_back(std::make_unique<svdtest::Child>(
        PROFILE_PROBE, std::vector<std::string>{"shared.ini", "p" + std::to_string(i), std::to_string(kKeys)}));
  svdtest::WriteFile("go", "");
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0) << child->Stdout();
  for (int i = 0; i < kProcs; ++i)
    for (int k = 0; k < kKeys; ++k) {
      std::string key = "p" + std::to_string(i) + "_" + std::to_string(k);
      EXPECT_EQ(Get("Shared", key.c_str(), "lost", "shared.ini"), std::to_string(k)) << key;
    }
}

// A write that would leave the text as it is does not replace the file: it
// keeps its inode and its time (the settings are written back on every
// request, nearly always unchanged). Any other byte that the write changes
// gives a new file with exactly the text that the write leaves.
TEST(Profile, WriteThatChangesNoByteLeavesTheFileAlone) {
  struct Case {
    const char* what;
    std::string before;
    const char* section;
    const char* key;
    const char* value;  // nullptr removes the key
    std::string after;  // empty: unchanged
  };
  const std::vector<Case> cases = {
      {"the same value", "[S]\r\nk=v\r\n", "S", "k", "v", ""},
      {"the same empty value", "[Env]\r\nSvdWebDLLDir=\r\n", "Env", "SvdWebDLLDir", "", ""},
      {"the same value among other lines", "; c\n[A]\nx=1\n[S]\r\nk=v\r\n\r\n[B]\r\n", "s", "k", "v", ""},
      {"removing a key that is not there", "[S]\r\nk=v\r\n", "S", "other", nullptr, ""},
      {"removing from a section that is not there", "[S]\r\nk=v\r\n", "T", "k", nullptr, ""},
      {"the same value, last line without its end", "[S]\r\nk=v", "S", "k", "v", "[S]\r\nk=v\r\n"},
      {"the key in other letter case", "[S]\r\nK=v\r\n", "S", "k", "v", "[S]\r\nk=v\r\n"},
      {"the value with blanks around", "[S]\r\nk = v \r\n", "S", "k", "v", "[S]\r\nk=v\r\n"},
      {"a quoted value", "[S]\r\nk=\"v\"\r\n", "S", "k", "v", "[S]\r\nk=v\r\n"},
      {"another value", "[S]\r\nk=v\r\n", "S", "k", "w", "[S]\r\nk=w\r\n"},
  };
  for (const Case& c : cases) {
    svdtest::WriteFile("same.ini", c.before);
    // An hour ago, so that a rewrite shows in the time too.
    struct timeval past[2];
    gettimeofday(&past[0], nullptr);
    past[0].tv_sec -= 3600;
    past[1] = past[0];
    ASSERT_EQ(utimes("same.ini", past), 0);
    struct stat was {};
    ASSERT_EQ(stat("same.ini", &was), 0);

    ASSERT_TRUE(Put(c.section, c.key, c.value, "same.ini")) << c.what;
    struct stat now {};
    ASSERT_EQ(stat("same.ini", &now), 0);
    if (c.after.empty()) {
      EXPECT_EQ(svdtest::ReadFile("same.ini"), c.before) << c.what;
      EXPECT_EQ(now.st_ino, was.st_ino) << c.what;
      EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec) << c.what;
      EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec) << c.what;
    } else {
      EXPECT_EQ(svdtest::ReadFile("same.ini"), c.after) << c.what;
      EXPECT_NE(now.st_ino, was.st_ino) << c.what;
    }
  }
  EXPECT_FALSE(fs::exists("same.ini.tmp"));
}

// A writer killed at any moment of its writes: whoever reads the file, while
// it writes or after it died, meets one of the two texts that it writes in
// turn, whole; the next write leaves nothing beside the file.
TEST(Profile, WriterKilledWhileWritingLeavesTheOldOrTheNewFileWhole) {
  constexpr size_t kSize = 1 << 20;
  const std::string head = "[Keep]\r\nk1=v1\r\nk2=v2\r\n[Churn]\r\nBig=";
  const std::string tail = "\r\nTail=end\r\n";
  const std::string texts[2] = {head + std::string(kSize, 'a') + tail, head + std::string(kSize / 2, 'b') + tail};
  auto whole = [&](const std::string& text) { return text == texts[0] || text == texts[1]; };
  svdtest::WriteFile("churn.ini", texts[0]);
  std::mt19937 random(20240611);
  int cut = 0;
  std::string firstCut;
  auto check = [&](const std::string& text, const std::string& when) {
    if (whole(text)) return;
    if (cut++ == 0) firstCut = when + ": " + std::to_string(text.size()) + " bytes";
  };
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    fs::remove("churn.ini.churning");
    svdtest::Child writer(PROFILE_PROBE, {"churn.ini", "churn", std::to_string(kSize)});
    ASSERT_TRUE(svdtest::WaitFor([&] { return fs::exists("churn.ini.churning") || !writer.Running(); }));
    ASSERT_TRUE(writer.Running()) << writer.Stdout();
    // The reads while it writes also set the moment of the kill.
    const int reads = static_cast<int>(random() % 16);
    for (int i = 0; i < reads; ++i) check(svdtest::ReadFile("churn.ini"), "read while writing");
    writer.Signal(SIGKILL);
    ASSERT_EQ(writer.Wait(), 128 + SIGKILL) << writer.Stdout();
    check(svdtest::ReadFile("churn.ini"), "after the kill in round " + std::to_string(round));
  }
  EXPECT_EQ(cut, 0) << "first cut file: " << firstCut;
  ASSERT_TRUE(Put("Keep", "k3", "v3", "churn.ini"));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().filename().string().rfind("churn.ini", 0) == 0) names.insert(e.path().filename().string());
  names.erase("churn.ini.churning");
  EXPECT_EQ(names, (std::set<std::string>{"churn.ini"}));
  EXPECT_EQ(Get("Keep", "k3", "", "churn.ini"), "v3");
}

// --- TIniFile ---------------------------------------------------------------------

TEST(TIniFile, CreatingAndReadingTouchNoFile) {
  TIniFile ini("SvdCGI.INI");
  EXPECT_EQ(ini.FileName(), "SvdCGI.INI");
  EXPECT_EQ(ini.ReadString("Env", "SvdWebDLLDir", "dflt"), "dflt");
  EXPECT_FALSE(fs::exists("SvdCGI.INI"));
}

TEST(TIniFile, EveryCallGoesToTheFile) {
  TIniFile a("shared.ini"), b("shared.ini");
  a.WriteString("Env", "SvdWebDLLDir", "/one/");
  EXPECT_EQ(b.ReadString("env", "svdwebdlldir", ""), "/one/");
  b.WriteString("Env", "SvdWebDLLDir", "/two/");
  EXPECT_EQ(a.ReadString("Env", "SvdWebDLLDir", ""), "/two/");
  svdtest::WriteFile("shared.ini", "[Env]\r\nSvdWebDLLDir=/three/\r\n");
  EXPECT_EQ(a.ReadString("Env", "SvdWebDLLDir", ""), "/three/");
}

TEST(TIniFile, ReadStringGivesAtMost2047Characters) {
  TIniFile ini("long.ini");
  ini.WriteString("S", "k", std::string(3000, 'x'));
  EXPECT_EQ(ini.ReadString("S", "k", ""), std::string(2047, 'x'));
}

TEST(TIniFile, RefusedWriteRaisesEIniFileException) {
  svdtest::WriteFile("regular", "x");
  TIniFile ini("regular/SvdWeb.INI");
  try {
    ini.WriteString("TWebClients", "Tag", "1");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.ClassName(), "EIniFileException");
    EXPECT_EQ(e.Message, "Unable to write to regular/SvdWeb.INI");
  }
}

// --- TBatchIniFile ------------------------------------------------------------------

// The reads and writes of one walk over the settings of a component, made
// once through TIniFile, call by call, and once through TBatchIniFile: the
// same values and, after UpdateFile, the same bytes in the file.
TEST(TBatchIniFile, GivesWhatTheCallsOneByOneGive) {
  struct Op {
    bool write;
    const char* section;
    const char* key;
    std::string text;  // the value written, or the default read with
  };
  struct Case {
    const char* what;
    std::string before;  // empty: no file
    std::vector<Op> ops;
  };
  const std::vector<Case> cases = {
      {"the first save creates the file", "",
       {{true, "TWebClients", "Tag", "0"},
        {true, "TWebClients", "HtmlRootDir", "/var/www/html/"},
        {true, "TWebClients", "SvdSubDir", "Svd"},
        {true, "TWebClients", "SvdExePathName", "/opt/SORVEDALE/SORVEDALE"}}},
      {"a load from a missing file gives the defaults", "",
       {{false, "TWebClients", "Tag", ""}, {false, "TWebClients", "HtmlRootDir", "dflt  "}}},
      {"a load: letter case, blanks, quotes, a cut value, a missing key",
       "[twebclients]\r\n Tag = 5 \r\nHtmlRootDir=\"/srv/ \"\r\nhtmlrootdir=second\r\nLong=" + std::string(3000, 'x') +
           "\r\n",
       {{false, "TWebClients", "Name", ""},
        {false, "TWebClients", "Tag", ""},
        {false, "TWebClients", "HtmlRootDir", ""},
        {false, "TWebClients", "Long", ""},
        {false, "Other", "Tag", "none"}}},
      {"a save into a file with other sections, comments and odd lines",
       "; kept\n[Env]\r\nSvdWebDLLDir=/x/\r\n\r\n[TWebClients]\nTag = 1\nno equals\n\n[Last]\r\nk=v",
       {{true, "TWebClients", "Tag", "0"},
        {true, "TWebClients", "HtmlRootDir", "/var/www/html/"},
        {true, "twebclients", "htmlrootdir", "/srv/"},
        {true, "Last", "k", "v"},
        {true, "New", "a", ""}}},
      {"a save that changes nothing", "[TWebClients]\r\nTag=0\r\nSvdSubDir=Svd\r\n",
       {{true, "TWebClients", "Tag", "0"}, {true, "TWebClients", "SvdSubDir", "Svd"}}},
  };
  for (const Case& c : cases) {
    for (const char* name : {"one.ini", "batch.ini"}) {
      fs::remove(name);
      if (!c.before.empty()) svdtest::WriteFile(name, c.before);
    }
    TIniFile one("one.ini");
    TBatchIniFile batch("batch.ini");
    for (const Op& op : c.ops) {
      if (op.write) {
        one.WriteString(op.section, op.key, op.text);
        batch.WriteString(op.section, op.key, op.text);
      } else {
        EXPECT_EQ(batch.ReadString(op.section, op.key, op.text), one.ReadString(op.section, op.key, op.text))
            << c.what << ": " << op.key;
      }
    }
    batch.UpdateFile();
    EXPECT_EQ(fs::exists("batch.ini"), fs::exists("one.ini")) << c.what;
    if (fs::exists("one.ini")) {
      EXPECT_EQ(svdtest::ReadFile("batch.ini"), svdtest::ReadFile("one.ini")) << c.what;
    }
  }
}

// Its reads are of the text that its first read found, and a write is
// handed to the file only by UpdateFile.
TEST(TBatchIniFile, ReadsTheFileOnceAndWritesItInOneGo) {
  svdtest::WriteFile("b.ini", "[S]\r\nk=old\r\n");
  TBatchIniFile ini("b.ini");
  EXPECT_EQ(ini.ReadString("S", "k", ""), "old");
  svdtest::WriteFile("b.ini", "[S]\r\nk=new\r\n");
  EXPECT_EQ(ini.ReadString("S", "k", ""), "old");
  ini.WriteString("S", "k2", "v");
  EXPECT_EQ(svdtest::ReadFile("b.ini"), "[S]\r\nk=new\r\n");
  ini.UpdateFile();
  // Written onto what the file holds now, not onto what was read.
  EXPECT_EQ(svdtest::ReadFile("b.ini"), "[S]\r\nk=new\r\nk2=v\r\n");
}

TEST(TBatchIniFile, RefusedUpdateRaisesEIniFileExceptionAndWritesNothing) {
  svdtest::WriteFile("regular", "x");
  TBatchIniFile ini("regular/SvdWeb.INI");
  ini.WriteString("TWebClients", "Tag", "1");
  EXPECT_EQ(svdtest::ReadFile("regular"), "x");
  try {
    ini.UpdateFile();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.ClassName(), "EIniFileException");
    EXPECT_EQ(e.Message, "Unable to write to regular/SvdWeb.INI");
  }
}

// Writers that write their keys five at a time and one at a time, side by
// side with writes that change nothing (their keys are there already, so
// they do not take the lock): no key is lost, and the unchanged keys stay.
TEST(TBatchIniFile, ConcurrentBatchesAndUnchangedWritesLoseNoKey) {
  constexpr int kKeys = 100;
  svdtest::WriteFile("shared.ini", "[Shared]\r\nsteady_0=0\r\nsteady_1=1\r\n");
  std::vector<std::unique_ptr<svdtest::Child>> children;
  const std::vector<std::vector<std::string>> args = {
      {"shared.ini", "b0", std::to_string(kKeys), "batch"},
      {"shared.ini", "b1", std::to_string(kKeys), "batch"},
      {"shared.ini", "s0", std::to_string(kKeys)}};
  for (const auto& a : args) children.push_back(std::make_unique<svdtest::Child>(PROFILE_PROBE, a));
  svdtest::WriteFile("go", "");
  int unchanged = 0;
  for (; unchanged < 20000; ++unchanged) {
    bool running = false;
    for (auto& child : children) running = running || child->Running();
    if (!running) break;
    TBatchIniFile ini("shared.ini");
    ini.WriteString("Shared", "steady_0", "0");
    ini.WriteString("Shared", "steady_1", "1");
    ini.UpdateFile();
    ASSERT_TRUE(Put("Shared", "steady_1", "1", "shared.ini"));
  }
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0) << child->Stdout();
  for (const char* tag : {"b0", "b1", "s0"})
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = std::string(tag) + "_" + std::to_string(k);
      EXPECT_EQ(Get("Shared", key.c_str(), "lost", "shared.ini"), std::to_string(k)) << key;
    }
  EXPECT_EQ(Get("Shared", "steady_0", "lost", "shared.ini"), "0");
  EXPECT_EQ(Get("Shared", "steady_1", "lost", "shared.ini"), "1");
  EXPECT_GT(unchanged, 0);
}

}  // namespace
