// File helpers on real folders: ForceDirs, UniqueFileName (also raced by
// several processes) and GetModuleIniName inside a program and a library.
#include <dlfcn.h>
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
  svdtest::WriteFile("TMP0.$$$", "page");
  svdtest::WriteFile("TMP2.$$$", "page");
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
  for (int n = 0; n < 999; ++n) svdtest::WriteFile("TMP" + std::to_string(n) + ".$$$", "");
  EXPECT_EQ(UniqueFileName(), "");
  EXPECT_FALSE(fs::exists("TMP999.$$$"));  // 999 is never tried
  fs::remove("TMP998.$$$");
  EXPECT_EQ(UniqueFileName(), Here("TMP998.$$$"));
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
  fs::create_directory("race");
  std::vector<std::unique_ptr<svdtest::Child>> children;
  svdtest::Child::Options options;
  options.workDir = Here("race");
  for (int i = 0; i < kProcs; ++i)
    children.push_back(std::make_unique<svdtest::Child>(
        UNIQUE_NAME_PROBE, std::vector<std::string>{"names", std::to_string(kNames)}, options));
  svdtest::WriteFile("race/go", "");
  std::set<std::string> names;
  for (auto& child : children) {
    ASSERT_EQ(child->Wait(), 0);
    std::vector<std::string> lines = Lines(child->Stdout());
    EXPECT_EQ(lines.size(), static_cast<size_t>(kNames));
    for (const std::string& line : lines) {
      EXPECT_FALSE(line.empty());
      EXPECT_TRUE(names.insert(line).second) << "handed out twice: " << line;
    }
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kProcs * kNames));
  EXPECT_TRUE(names.count(Here("race/TMP0.$$$")));
  EXPECT_TRUE(names.count(Here("race/TMP" + std::to_string(kProcs * kNames - 1) + ".$$$")));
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
