// File helpers on real folders: ForceDirs, UniqueFileName (also raced by
// several processes, and reclaiming the names of processes that died) and
// GetModuleIniName inside a program and a library.
#ifndef _WIN32
#include <dlfcn.h>
#include <signal.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/Fileu.h"
#include "common/WinUtl.h"
#include "support/TestSupport.h"
#include "vcl/SysUtils.h"
#include "win32/winlib.h"

namespace fs = std::filesystem;

namespace {

// `path` with each "/" as the platform's folder delimiter.
std::string P(std::string path) {
  for (char& c : path)
    if (c == '/') c = PathDelim;
  return path;
}

bool IsDir(const std::string& path) { return fs::is_directory(path); }

#ifdef SIGKILL
constexpr int KillSignal = SIGKILL;
#else
constexpr int KillSignal = 9;  // Child::Signal's exit code is 128 + this there too
#endif

// Where the name of a file deleted while a handle is open is free again at
// once (POSIX), or only once that handle is closed (Windows: until then the
// name is there, or delete pending).
#ifdef _WIN32
constexpr bool DeletedNameFreeWhileHeld = false;
#else
constexpr bool DeletedNameFreeWhileHeld = true;
#endif

// The lines of a probe's output; a CR before the LF (Windows' text mode) is
// no part of a line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// --- ForceDirs ------------------------------------------------------------------

TEST(ForceDirs, CreatesEveryFolderFollowedByADelimiter) {
  EXPECT_TRUE(ForceDirs(P("a/b/")));
  EXPECT_TRUE(IsDir("a/b"));
  EXPECT_TRUE(ForceDirs(P("c/d")));  // the last part is not a folder
  EXPECT_TRUE(IsDir("c"));
  EXPECT_FALSE(fs::exists("c/d"));
  EXPECT_TRUE(ForceDirs(P("e//f/")));
  EXPECT_TRUE(IsDir("e/f"));
#ifndef _WIN32
  EXPECT_TRUE(ForceDirs("g:h/i/"));  // ":" is an ordinary character here
  EXPECT_TRUE(IsDir("g:h/i"));
#endif
  EXPECT_TRUE(ForceDirs(P("a/b/")));  // all there already
}

TEST(ForceDirs, AbsolutePathsStartAtTheRoot) {
  const std::string base = P(svdtest::TestDir() + "/abs/x/");
  EXPECT_TRUE(ForceDirs(base + P("y/")));
  EXPECT_TRUE(IsDir(base + "y"));
#ifndef _WIN32  // there a path starts with its drive
  EXPECT_TRUE(ForceDirs("/"));
#endif
}

TEST(ForceDirs, NothingToCreate) {
  EXPECT_TRUE(ForceDirs(""));
  EXPECT_TRUE(ForceDirs("plain"));
  EXPECT_FALSE(fs::exists("plain"));
}

TEST(ForceDirs, FalseAtAFileInThePathAndFoldersMadeSoFarStay) {
  svdtest::WriteFile("file", "x");
  EXPECT_FALSE(ForceDirs(P("file/x/")));
  EXPECT_TRUE(ForceDirs(P("m/file")));  // the part after the last delimiter is never tested
  svdtest::WriteFile("m/f", "x");
  EXPECT_FALSE(ForceDirs(P("m/f/g/h/")));
  EXPECT_FALSE(fs::exists("m/f/g"));
  // "p" is made, then a part too long for a folder name stops the walk.
  EXPECT_FALSE(ForceDirs(P("p/" + std::string(300, 'n') + "/q/")));
  EXPECT_TRUE(IsDir("p"));
}

TEST(ForceDirs, ProcessesRacingOnTheSameFoldersAllSucceed) {
  constexpr int kProcs = 4;
  std::vector<std::unique_ptr<svdtest::Child>> children;
  for (int i = 0; i < kProcs; ++i)
    children.push_back(std::make_unique<svdtest::Child>(UNIQUE_NAME_PROBE, std::vector<std::string>{"dirs", "150"}));
  svdtest::WriteFile("go", "");
  for (auto& child : children) {
    EXPECT_EQ(child->Wait(), 0);
    EXPECT_EQ(child->Stdout(), "");  // no "fail <i>" lines
  }
  EXPECT_TRUE(IsDir("race/149/a/b/c"));
}

// --- UniqueFileName --------------------------------------------------------------

class UniqueFileNameTest : public testing::Test {
 protected:
  void TearDown() override { TempDir.clear(); }
  std::string Here(const std::string& name) { return svdtest::TestDir() + PathDelim + name; }
};

TEST_F(UniqueFileNameTest, FirstNameIsReservedAsAnEmptyFile) {
  std::string name = UniqueFileName();
  EXPECT_EQ(name, Here("TMP0.$$$"));
  ASSERT_TRUE(fs::is_regular_file(name));
  EXPECT_EQ(fs::file_size(name), 0u);
  // Reserved: the next call passes it over.
  EXPECT_EQ(UniqueFileName(), Here("TMP1.$$$"));
}

TEST_F(UniqueFileNameTest, FirstGapIsUsedAgain) {
  // TMP0 and TMP2 held by this living process, TMP1 deleted by its gateway.
  for (int n = 0; n < 3; ++n) EXPECT_EQ(UniqueFileName(), Here("TMP" + std::to_string(n) + ".$$$"));
  svdtest::WriteFile("TMP0.$$$", "page");
  fs::remove("TMP1.$$$");
  // Where the name stays while the reservation handle is open, it is passed
  // over as any living request's name, and never handed out unreserved.
  EXPECT_EQ(UniqueFileName(), Here(DeletedNameFreeWhileHeld ? "TMP1.$$$" : "TMP3.$$$"));
  EXPECT_EQ(svdtest::ReadFile("TMP0.$$$"), "page");  // others untouched
  EXPECT_EQ(UniqueFileName(), Here(DeletedNameFreeWhileHeld ? "TMP3.$$$" : "TMP4.$$$"));
}

TEST_F(UniqueFileNameTest, AFolderOfTheNameIsPassedOver) {
  fs::create_directory("TMP0.$$$");
  EXPECT_EQ(UniqueFileName(), Here("TMP1.$$$"));
  EXPECT_TRUE(IsDir("TMP0.$$$"));
}

TEST_F(UniqueFileNameTest, EmptyWhenAll999NamesAreTaken) {
  for (int n = 0; n < 999; ++n) ASSERT_EQ(UniqueFileName(), Here("TMP" + std::to_string(n) + ".$$$"));
  EXPECT_EQ(UniqueFileName(), "");
  EXPECT_FALSE(fs::exists("TMP999.$$$"));  // 999 is never tried
  fs::remove("TMP998.$$$");
  EXPECT_EQ(UniqueFileName(), DeletedNameFreeWhileHeld ? Here("TMP998.$$$") : "");
}

// Probe processes in `folder`, each reserving `count` names and holding them
// alive until Release.
class NameHolders {
 public:
  NameHolders(const std::string& folder, int procs, int count) : folder_(folder), count_(count) {
    svdtest::Child::Options options;
    options.workDir = folder;
    for (int i = 0; i < procs; ++i)
      children_.push_back(std::make_unique<svdtest::Child>(
          UNIQUE_NAME_PROBE, std::vector<std::string>{"names", std::to_string(count)}, options));
    svdtest::WriteFile(folder + "/go", "");
  }
  ~NameHolders() { Release(); }
  // The names of each probe, once every probe has printed all of them.
  std::vector<std::vector<std::string>> Names() {
    auto all = [&] {
      for (auto& child : children_)
        if (Lines(child->Stdout()).size() < static_cast<size_t>(count_)) return false;
      return true;
    };
    EXPECT_TRUE(svdtest::WaitFor(all, 60000)) << "the probes did not print their names";
    std::vector<std::vector<std::string>> names;
    for (auto& child : children_) names.push_back(Lines(child->Stdout()));
    return names;
  }
  void Kill() {
    for (auto& child : children_) {
      child->Signal(KillSignal);
      EXPECT_EQ(child->Wait(), 128 + KillSignal);
    }
  }
  void Release() {
    if (released_) return;
    released_ = true;
    svdtest::WriteFile(folder_ + "/done", "");
    for (auto& child : children_) child->Wait();
  }

 private:
  std::string folder_;
  int count_;
  bool released_ = false;
  std::vector<std::unique_ptr<svdtest::Child>> children_;
};

TEST_F(UniqueFileNameTest, ANameWithoutALivingOwnerIsReclaimed) {
  NameHolders living(svdtest::TestDir(), 1, 3);
  ASSERT_EQ(living.Names(), (std::vector<std::vector<std::string>>{
                                {Here("TMP0.$$$"), Here("TMP1.$$$"), Here("TMP2.$$$")}}));
  svdtest::WriteFile("TMP1.$$$", "the living request's page");
  // What a dead request leaves: a file that no process holds.
  svdtest::WriteFile("TMP3.$$$", "a dead request's page");
  EXPECT_EQ(UniqueFileName(), Here("TMP3.$$$"));
  EXPECT_EQ(fs::file_size("TMP3.$$$"), 0u);  // a new file under the old name
  EXPECT_EQ(svdtest::ReadFile("TMP1.$$$"), "the living request's page");

  // Killed: its names have no owner any more.
  living.Kill();
  EXPECT_EQ(UniqueFileName(), Here("TMP0.$$$"));
  EXPECT_EQ(UniqueFileName(), Here("TMP1.$$$"));
  EXPECT_EQ(fs::file_size("TMP1.$$$"), 0u);
  EXPECT_EQ(UniqueFileName(), Here("TMP2.$$$"));
  EXPECT_EQ(UniqueFileName(), Here("TMP4.$$$"));  // TMP3 is this process's own
}

// A folder below "deep<tag>" in the test's folder whose full path is
// `length` characters.
std::string FolderOfLength(size_t length, int tag) {
  std::string folder = svdtest::TestDir() + PathDelim + "deep" + std::to_string(tag);
  while (folder.size() + 1 + 100 < length) folder += PathDelim + std::string(99, 'd');
  folder += PathDelim + std::string(length - folder.size() - 1, 'e');
  fs::create_directories(folder);
  return folder;
}

TEST_F(UniqueFileNameTest, APathLongerThan255CharactersIsNoName) {
  struct Case {
    size_t folderLength;
    int taken;            // names TMP0.. held by this process first
    const char* result;   // the name given in the folder, or none
  } cases[] = {
      {246, 0, "TMP0.$$$"},  // 246 + "/TMP0.$$$" = 255
      {247, 0, nullptr},
      {246, 10, nullptr},    // TMP10.$$$ would make 256
      {245, 10, "TMP10.$$$"},
  };
  // A folder of its own for each case: the names this process holds stay
  // taken (on Windows, also when their files are deleted).
  int tag = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.folderLength) + " " + std::to_string(c.taken));
    const std::string folder = FolderOfLength(c.folderLength, tag++);
    ASSERT_EQ(folder.size(), c.folderLength);
    TempDir = folder;
    for (int n = 0; n < c.taken; ++n)
      ASSERT_EQ(UniqueFileName(), folder + PathDelim + "TMP" + std::to_string(n) + ".$$$");
    EXPECT_EQ(UniqueFileName(), c.result ? folder + PathDelim + c.result : "");
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, static_cast<size_t>(c.taken) + (c.result ? 1 : 0));
  }
}

TEST_F(UniqueFileNameTest, TempDirChoosesTheFolder) {
  fs::create_directory("pages");
  TempDir = "pages";
  EXPECT_EQ(UniqueFileName(), Here(P("pages/TMP0.$$$")));
  TempDir = P("pages/");
  EXPECT_EQ(UniqueFileName(), Here(P("pages/TMP1.$$$")));
  // A folder that cannot hold files gives its first name, unreserved: the
  // page save then reports the real cause.
  TempDir = "missing";
  EXPECT_EQ(UniqueFileName(), Here(P("missing/TMP0.$$$")));
}

TEST_F(UniqueFileNameTest, ProcessesRacingInOneFolderNeverShareAName) {
  constexpr int kProcs = 4, kNames = 40;
  // In an empty folder, and in one where dead requests left page files that
  // the racing processes reclaim: none may remove a file another one was
  // given.
  for (int dead : {0, 60}) {
    SCOPED_TRACE(dead);
    const std::string folder = Here("race" + std::to_string(dead));
    fs::create_directory(folder);
    for (int n = 0; n < dead; ++n) svdtest::WriteFile(folder + PathDelim + "TMP" + std::to_string(n) + ".$$$", "dead");
    NameHolders holders(folder, kProcs, kNames);
    std::set<std::string> names;
    for (const std::vector<std::string>& lines : holders.Names()) {
      EXPECT_EQ(lines.size(), static_cast<size_t>(kNames));
      for (const std::string& line : lines) {
        EXPECT_FALSE(line.empty());
        EXPECT_TRUE(names.insert(line).second) << "handed out twice: " << line;
        // Still there, new and empty, while its holder lives.
        EXPECT_TRUE(fs::is_regular_file(line) && fs::file_size(line) == 0) << line;
      }
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(kProcs * kNames));
    EXPECT_TRUE(names.count(folder + PathDelim + "TMP0.$$$"));
    EXPECT_TRUE(names.count(folder + PathDelim + "TMP" + std::to_string(kProcs * kNames - 1) + ".$$$"));
  }
}

// --- GetModuleIniName ------------------------------------------------------------

std::string ProgramFolder() { return fs::path(svdtest::ProgramFile()).parent_path().string(); }

TEST(GetModuleIniName, InTheProgramItNamesTheProgramsFile) {
  const std::string iniName = fs::path(svdtest::ProgramFile()).stem().string() + ".INI";
  ASSERT_FALSE(fs::exists(ProgramFolder() + PathDelim + iniName));
  EXPECT_EQ(GetModuleIniName(), ProgramFolder() + PathDelim + iniName);
  svdtest::WriteFile(iniName, "");
  EXPECT_EQ(GetModuleIniName(), svdtest::TestDir() + PathDelim + iniName);
}

// The system's loader, as a test that reaches into a library needs it.
#ifdef _WIN32
void* OpenLibrary(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryA(path.c_str())); }
void* LibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
std::string LoaderError() { return "error " + std::to_string(GetLastError()); }
#else
void* OpenLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* LibrarySymbol(void* library, const char* name) { return dlsym(library, name); }
std::string LoaderError() { return dlerror(); }
#endif

// A copy of the probe library loaded from mod/<fileName>.
class LoadedProbe {
 public:
  explicit LoadedProbe(const std::string& fileName) {
    fs::create_directories("mod");
    path_ = svdtest::TestDir() + P("/mod/") + fileName;
    fs::copy_file(INI_PROBE, path_, fs::copy_options::overwrite_existing);
    handle_ = OpenLibrary(path_);
    if (handle_) {
      iniName_ = reinterpret_cast<void (*)(char*, size_t)>(LibrarySymbol(handle_, "ProbeModuleIniName"));
      fileName_ = reinterpret_cast<void (*)(char*, size_t)>(LibrarySymbol(handle_, "ProbeModuleFileName"));
    }
  }
  // Never unloaded: the platform layer's handle table inside the copy is
  // kept for the process's life on purpose and would read as a leak once
  // the library is gone.
  bool Loaded() const { return iniName_ && fileName_; }
  std::string IniName() const {
    char buffer[4096];
    iniName_(buffer, sizeof buffer);
    return buffer;
  }
  std::string FileName() const {
    char buffer[4096] = "";
    fileName_(buffer, sizeof buffer);
    return buffer;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  void* handle_ = nullptr;
  void (*iniName_)(char*, size_t) = nullptr;
  void (*fileName_)(char*, size_t) = nullptr;
};

TEST(GetModuleIniName, InALibraryItNamesTheLibrarysFile) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("IniProbe") + LibExt, "IniProbe.INI"},
      {std::string("Probe.v1") + LibExt, "Probe.v1.INI"},
#ifndef _WIN32  // Windows' loader puts its extension after a name without one
      {"Probe2", "Probe2.INI"},
#endif
  };
  for (const auto& [fileName, iniName] : cases) {
    LoadedProbe probe(fileName);
    ASSERT_TRUE(probe.Loaded()) << LoaderError();
    EXPECT_EQ(probe.FileName(), probe.Path());
    EXPECT_EQ(probe.IniName(), svdtest::TestDir() + P("/mod/") + iniName) << fileName;
  }
}

TEST(GetModuleIniName, CurrentFolderWinsAndAFolderOfTheNameDoesNotCount) {
  LoadedProbe probe(std::string("IniProbe") + LibExt);
  ASSERT_TRUE(probe.Loaded()) << LoaderError();
  const std::string inModule = svdtest::TestDir() + P("/mod/IniProbe.INI");
  const std::string inCurrent = svdtest::TestDir() + P("/IniProbe.INI");

  EXPECT_EQ(probe.IniName(), inModule);  // in neither: the module's folder
  svdtest::WriteFile(inModule, "");
  EXPECT_EQ(probe.IniName(), inModule);
  fs::create_directory(inCurrent);
  EXPECT_EQ(probe.IniName(), inModule);
  fs::remove(inCurrent);
  svdtest::WriteFile(inCurrent, "");
  EXPECT_EQ(probe.IniName(), inCurrent);
  // Made from the current folder at the moment of the call.
  fs::current_path("mod");
  fs::remove(inModule);
  fs::create_directory(inModule);
  std::string fromMod = probe.IniName();
  fs::current_path(svdtest::TestDir());
  EXPECT_EQ(fromMod, inModule);
}

}  // namespace
