// File helpers on real folders: ForceDirs, UniqueFileName (also raced by
// several processes, and reclaiming the names of processes that died) and
// GetModuleIniName inside a program and a library.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace fs = std::filesystem;

namespace {

bool IsDir(const std::string& path) { return fs::is_directory(path); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// --- ForceDirs ------------------------------------------------------------------

TEST(ForceDirs, CreatesEveryFolderFollowedByADelimiter) {
  EXPECT_TRUE(ForceDirs("a/b/"));
  EXPECT_TRUE(IsDir("a/b"));
  EXPECT_TRUE(ForceDirs("c/d"));  // the last part is not a folder
  EXPECT_TRUE(IsDir("c"));
  EXPECT_FALSE(fs::exists("c/d"));
  EXPECT_TRUE(ForceDirs("e//f/"));
  EXPECT_TRUE(IsDir("e/f"));
  EXPECT_TRUE(ForceDirs("g:h/i/"));  // ":" is an ordinary character here
  EXPECT_TRUE(IsDir("g:h/i"));
  EXPECT_TRUE(ForceDirs("a/b/"));  // all there already
}

TEST(ForceDirs, AbsolutePathsStartAtTheRoot) {
  const std::string base = svdtest::TestDir() + "/abs/x/";
  EXPECT_TRUE(ForceDirs(base + "y/"));
  EXPECT_TRUE(IsDir(base + "y"));
  EXPECT_TRUE(ForceDirs("/"));
}

TEST(ForceDirs, NothingToCreate) {
  EXPECT_TRUE(ForceDirs(""));
  EXPECT_TRUE(ForceDirs("plain"));
  EXPECT_FALSE(fs::exists("plain"));
}

TEST(ForceDirs, FalseAtAFileInThePathAndFoldersMadeSoFarStay) {
  svdtest::WriteFile("file", "x");
  EXPECT_FALSE(ForceDirs("file/x/"));
  EXPECT_TRUE(ForceDirs("m/file"));  // the part after the last delimiter is never tested
  svdtest::WriteFile("m/f", "x");
  EXPECT_FALSE(ForceDirs("m/f/g/h/"));
  EXPECT_FALSE(fs::exists("m/f/g"));
  // "p" is made, then a part too long for a folder name stops the walk.
  EXPECT_FALSE(ForceDirs("p/" + std::string(300, 'n') + "/q/"));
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
  std::string Here(const std::string& name) { return svdtest::TestDir() + "/" + name; }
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
  EXPECT_EQ(UniqueFileName(), Here("TMP1.$$$"));
  EXPECT_EQ(svdtest::ReadFile("TMP0.$$$"), "page");  // others untouched
  EXPECT_EQ(UniqueFileName(), Here("TMP3.$$$"));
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
  EXPECT_EQ(UniqueFileName(), Here("TMP998.$$$"));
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
      child->Signal(SIGKILL);
      EXPECT_EQ(child->Wait(), 128 + SIGKILL);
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

// A folder below "deep" in the test's folder whose full path is `length`
// characters.
std::string FolderOfLength(size_t length) {
  std::string folder = svdtest::TestDir() + "/deep";
  while (folder.size() + 1 + 100 < length) folder += "/" + std::string(99, 'd');
  folder += "/" + std::string(length - folder.size() - 1, 'e');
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
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.folderLength) + " " + std::to_string(c.taken));
    const std::string folder = FolderOfLength(c.folderLength);
    ASSERT_EQ(folder.size(), c.folderLength);
    TempDir = folder;
    for (int n = 0; n < c.taken; ++n) ASSERT_EQ(UniqueFileName(), folder + "/TMP" + std::to_string(n) + ".$$$");
    EXPECT_EQ(UniqueFileName(), c.result ? folder + "/" + c.result : "");
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, static_cast<size_t>(c.taken) + (c.result ? 1 : 0));
    fs::remove_all(Here("deep"));
  }
}

TEST_F(UniqueFileNameTest, TempDirChoosesTheFolder) {
  fs::create_directory("pages");
  TempDir = "pages";
  EXPECT_EQ(UniqueFileName(), Here("pages/TMP0.$$$"));
  TempDir = "pages/";
  EXPECT_EQ(UniqueFileName(), Here("pages/TMP1.$$$"));
  // A folder that cannot hold files gives its first name, unreserved: the
  // page save then reports the real cause.
  TempDir = "missing";
  EXPECT_EQ(UniqueFileName(), Here("missing/TMP0.$$$"));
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
    for (int n = 0; n < dead; ++n) svdtest::WriteFile(folder + "/TMP" + std::to_string(n) + ".$$$", "dead");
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
    EXPECT_TRUE(names.count(folder + "/TMP0.$$$"));
    EXPECT_TRUE(names.count(folder + "/TMP" + std::to_string(kProcs * kNames - 1) + ".$$$"));
  }
}

// --- GetModuleIniName ------------------------------------------------------------

std::string ProgramFolder() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

TEST(GetModuleIniName, InTheProgramItNamesTheProgramsFile) {
  const std::string iniName = fs::read_symlink("/proc/self/exe").filename().string() + ".INI";
  ASSERT_FALSE(fs::exists(ProgramFolder() + "/" + iniName));
  EXPECT_EQ(GetModuleIniName(), ProgramFolder() + "/" + iniName);
  svdtest::WriteFile(iniName, "");
  EXPECT_EQ(GetModuleIniName(), svdtest::TestDir() + "/" + iniName);
}

// A copy of the probe library loaded from mod/<fileName>.
class LoadedProbe {
 public:
  explicit LoadedProbe(const std::string& fileName) {
    fs::create_directories("mod");
    path_ = svdtest::TestDir() + "/mod/" + fileName;
    fs::copy_file(INI_PROBE, path_, fs::copy_options::overwrite_existing);
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_) {
      iniName_ = reinterpret_cast<void (*)(char*, size_t)>(dlsym(handle_, "ProbeModuleIniName"));
      fileName_ = reinterpret_cast<void (*)(char*, size_t)>(dlsym(handle_, "ProbeModuleFileName"));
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
      {"IniProbe.so", "IniProbe.INI"}, {"Probe.v1.so", "Probe.v1.INI"}, {"Probe2", "Probe2.INI"}};
  for (const auto& [fileName, iniName] : cases) {
    LoadedProbe probe(fileName);
    ASSERT_TRUE(probe.Loaded()) << dlerror();
    EXPECT_EQ(probe.FileName(), probe.Path());
    EXPECT_EQ(probe.IniName(), svdtest::TestDir() + "/mod/" + iniName) << fileName;
  }
}

TEST(GetModuleIniName, CurrentFolderWinsAndAFolderOfTheNameDoesNotCount) {
  LoadedProbe probe("IniProbe.so");
  ASSERT_TRUE(probe.Loaded()) << dlerror();
  const std::string inModule = svdtest::TestDir() + "/mod/IniProbe.INI";
  const std::string inCurrent = svdtest::TestDir() + "/IniProbe.INI";

  EXPECT_EQ(probe.IniName(), inModule);  // in neither: the module's folder
  svdtest::WriteFile(inModule, "");
  EXPECT_EQ(probe.IniName(), inModule);
  fs::create_directory(inCurrent);
  EXPECT_EQ(probe.IniName(), inModule);
  fs::remove(inCurrent);
  svdtest::WriteFile(inCurrent, "");
  EXPECT_EQ(probe.IniName(), inCurrent);
  // Made from the current folder at the moment of the call.
  ASSERT_EQ(chdir("mod"), 0);
  fs::remove(inModule);
  fs::create_directory(inModule);
  std::string fromMod = probe.IniName();
  ASSERT_EQ(chdir(svdtest::TestDir().c_str()), 0);
  EXPECT_EQ(fromMod, inModule);
}

}  // namespace
