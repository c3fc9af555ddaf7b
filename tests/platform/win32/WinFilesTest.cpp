// The Windows-shaped file, path, module and environment functions: results,
// error codes and buffer-size rules that the utility units rely on; the
// share modes and delete-on-close of regular files, also across processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "win32/windows.h"

namespace fs = std::filesystem;

namespace {

// Returns the first n bytes of the buffer; when the buffer has room, n is the length of the path
// without its terminator, as SizeRuleAndFilePart checks.
std::string FullPath(const char* name) {
  char buffer[1024];
  DWORD n = GetFullPathNameA(name, sizeof buffer, buffer, nullptr);
  return std::string(buffer, n);
}

// A relative name is joined to the test folder, and then "." and ".." are removed by text alone.
// Doubled slashes collapse, and ".." at the root stays at the root. For example, "./x/../y"
// becomes cwd/x, then cwd, then cwd/y.
TEST(GetFullPathNameA, ResolvesDotsLexically) {
  const std::string cwd = svdtest::TestDir();
  const std::string parent = fs::path(cwd).parent_path().string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a", cwd + "/a"},           {"a/b/", cwd + "/a/b/"},     {".", cwd},
      {"./", cwd + "/"},           {"..", parent},              {"./x/../y", cwd + "/y"},
      {"/x//y/", "/x/y/"},         {"/x/.", "/x"},              {"/x/y/../../..", "/"},
      {"/../a", "/a"},             {"/", "/"},                  {"TMP0.$$$", cwd + "/TMP0.$$$"},
      {"nothere/../z", cwd + "/z"},  // the file system is not consulted
  };
  // The quotes around the input make an empty or blank case visible in the failure message.
  for (const auto& [in, out] : cases) EXPECT_EQ(FullPath(in.c_str()), out) << "'" << in << "'";
}

// A buffer that is too small gets back the size needed, terminator included, and is left
// untouched. A buffer of exactly length + 1 gets back the length alone. For a 20-character test
// folder, "name.txt" gives 29 characters, so the calls return 30 and 29.
TEST(GetFullPathNameA, SizeRuleAndFilePart) {
  const std::string expected = svdtest::TestDir() + "/name.txt";
  char small[4] = "xyz";
  EXPECT_EQ(GetFullPathNameA("name.txt", sizeof small, small, nullptr), expected.size() + 1);
  EXPECT_STREQ(small, "xyz");  // left alone
  std::vector<char> exact(expected.size() + 1);
  LPSTR filePart = nullptr;
  EXPECT_EQ(GetFullPathNameA("name.txt", exact.size(), exact.data(), &filePart), expected.size());
  EXPECT_EQ(std::string(exact.data()), expected);
  ASSERT_NE(filePart, nullptr);
  EXPECT_STREQ(filePart, "name.txt");
  // A path ending in a slash has no file part, so filePart is set to null.
  GetFullPathNameA("/dir/", exact.size(), exact.data(), &filePart);
  EXPECT_EQ(filePart, nullptr);
  // An empty name resolves to nothing and returns 0, not the test folder.
  EXPECT_EQ(GetFullPathNameA("", exact.size(), exact.data(), nullptr), 0u);
}

// Size 0 asks for the needed size (length + 1). A buffer one byte short also gets length + 1 back
// instead of a cut path.
TEST(GetCurrentDirectoryA, SizeRule) {
  const std::string cwd = svdtest::TestDir();
  EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), cwd.size() + 1);
  std::vector<char> buffer(cwd.size() + 1);
  EXPECT_EQ(GetCurrentDirectoryA(buffer.size(), buffer.data()), cwd.size());
  EXPECT_EQ(std::string(buffer.data()), cwd);
  EXPECT_EQ(GetCurrentDirectoryA(cwd.size(), buffer.data()), cwd.size() + 1);
}

// A plain file reports FILE_ATTRIBUTE_NORMAL alone. A missing last name and a missing folder on
// the way give different error codes.
TEST(Folders, AttributesCreationAndDeletionCodes) {
  svdtest::WriteFile("file", "abc");
  EXPECT_EQ(GetFileAttributesA("file"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesA("."), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA("missing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA("nodir/missing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // Creating over an existing name fails with ERROR_ALREADY_EXISTS, whether that name is a folder
  // or a file.
  EXPECT_TRUE(CreateDirectoryA("d", nullptr));
  EXPECT_FALSE(CreateDirectoryA("d", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryA("file", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryA("nodir/d", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // DeleteFileA refuses a folder with ERROR_ACCESS_DENIED, distinct from the missing-file code.
  EXPECT_FALSE(DeleteFileA("d"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileA("missing"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(DeleteFileA("file"));
  EXPECT_FALSE(fs::exists("file"));
}

// The name is looked up as given. The found size is 5 because the file holds "12345". A handle
// closes once; the second FindClose fails.
TEST(FindFirstFileA, FindsFilesAndFoldersByName) {
  svdtest::WriteFile("page.$$$", "12345");
  fs::create_directory("sub");
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA("page.$$$", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_STREQ(data.cFileName, "page.$$$");
  EXPECT_TRUE(FindClose(find));
  EXPECT_FALSE(FindClose(find));

  // With an absolute path, cFileName still holds only the last name.
  find = FindFirstFileA((svdtest::TestDir() + "/sub").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_STREQ(data.cFileName, "sub");
  FindClose(find);

  EXPECT_EQ(FindFirstFileA("missing", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A trailing slash makes the lookup fail even though "sub" exists.
  EXPECT_EQ(FindFirstFileA("sub/", &data), INVALID_HANDLE_VALUE);
}

// CREATE_NEW fails with ERROR_FILE_EXISTS whenever the name is taken, by a file or a folder alike,
// so its success reserves the name.
TEST(CreateFileA, CreateNewReservesAName) {
  HANDLE file = CreateFileA("new.$$$", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_TRUE(fs::is_regular_file("new.$$$"));

  EXPECT_EQ(CreateFileA("new.$$$", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  fs::create_directory("dir.$$$");
  EXPECT_EQ(CreateFileA("dir.$$$", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(CreateFileA("nodir/x", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Opens only a file that is already there, with the given access, share mode and flags.
HANDLE Open(const char* name, DWORD access, DWORD share, DWORD flags = 0) {
  return CreateFileA(name, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
}
// Used where a handle should let every other open through.
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The new file gets owner read and write only, whatever share mode the handle asks for.
TEST(CreateFileA, ANewFileIsItsOwnersOnly) {
  HANDLE file = CreateFileA("own.$$$", GENERIC_WRITE, ShareAll, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fs::status("own.$$$").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  CloseHandle(file);
}

// An open that shares nothing fails while any other handle is open, even one sharing everything.
// An open that shares reading succeeds beside the writer.
TEST(CreateFileA, AHandleThatSharesNothingExcludesEveryOther) {
  HANDLE shared = CreateFileA("f.$$$", GENERIC_WRITE, ShareAll, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(shared, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open("f.$$$", DELETE, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  HANDLE second = Open("f.$$$", GENERIC_READ, FILE_SHARE_READ);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  CloseHandle(second);
  CloseHandle(shared);

  // Once a handle sharing nothing is held, every later open fails, whatever it offers to share.
  HANDLE exclusive = Open("f.$$$", GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  for (DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ}, ShareAll}) {
    EXPECT_EQ(Open("f.$$$", GENERIC_READ, share), INVALID_HANDLE_VALUE) << share;
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << share;
  }
  CloseHandle(exclusive);
  EXPECT_TRUE(fs::exists("f.$$$"));  // closing removes nothing without the flag
}

TEST(CreateFileA, AHandleDiesWithItsProcess) {
  svdtest::WriteFile("held.$$$", "page");
  // Flushing before fork keeps buffered output from being written twice, once by each process.
  std::fflush(nullptr);
  const pid_t holder = fork();
  if (holder == 0) {
    if (Open("held.$$$", GENERIC_READ, ShareAll) == INVALID_HANDLE_VALUE) _exit(1);
    svdtest::WriteFile("held.ready", "");
    // The child sleeps until killed, so its handle lives exactly as long as the process does.
    for (;;) pause();
  }
  ASSERT_TRUE(svdtest::WaitFor([] { return fs::exists("held.ready"); }));
  EXPECT_EQ(Open("held.$$$", DELETE, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  kill(holder, SIGKILL);
  // Reaping the child first makes sure its handle is gone before the open that must now succeed.
  waitpid(holder, nullptr, 0);
  HANDLE file = Open("held.$$$", DELETE, 0);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

// With FILE_FLAG_DELETE_ON_CLOSE, the file stays while the handle is open and goes when it closes.
TEST(CreateFileA, DeleteOnCloseRemovesTheFileItOpenedAndNoOther) {
  svdtest::WriteFile("a.$$$", "old");
  HANDLE file = Open("a.$$$", DELETE, 0, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(fs::exists("a.$$$"));
  CloseHandle(file);
  EXPECT_FALSE(fs::exists("a.$$$"));

  // The name given to another file while the handle is open: that file stays.
  svdtest::WriteFile("a.$$$", "old");
  file = Open("a.$$$", DELETE, 0, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  svdtest::WriteFile("b.$$$", "new");
  // The rename puts a different file under the name. The close must then remove only the file it
  // opened, so "new" survives.
  fs::rename("b.$$$", "a.$$$");
  CloseHandle(file);
  EXPECT_EQ(svdtest::ReadFile("a.$$$"), "new");
}

// OPEN_EXISTING accepts only regular files. A folder and a FIFO are refused with
// ERROR_ACCESS_DENIED and left in place, despite the delete-on-close flag.
TEST(CreateFileA, OpenExistingOpensPlainFilesOnly) {
  fs::create_directory("dir.$$$");
  ASSERT_EQ(mkfifo("fifo.$$$", 0600), 0);
  struct Case {
    const char* name;
    DWORD error;
  } cases[] = {{"missing.$$$", ERROR_FILE_NOT_FOUND},
               {"nodir/x.$$$", ERROR_PATH_NOT_FOUND},
               {"dir.$$$", ERROR_ACCESS_DENIED},
               {"fifo.$$$", ERROR_ACCESS_DENIED}};
  for (const Case& c : cases) {
    EXPECT_EQ(Open(c.name, DELETE, 0, FILE_FLAG_DELETE_ON_CLOSE), INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  EXPECT_TRUE(fs::is_directory("dir.$$$"));
  EXPECT_TRUE(fs::is_fifo("fifo.$$$"));
}

TEST(CreateFileA, PipeNamesOpenThePipeClient) {
  // No server in this test's namespace: the pipe client's "not found".
  EXPECT_EQ(CreateFileA("\\\\.\\pipe\\NOSERVER", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                        nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Opening the pipe name does not create a file of that name.
  EXPECT_FALSE(fs::exists("\\\\.\\pipe\\NOSERVER"));
}

// Both the null module and this code's module resolve to the program's path as read from
// /proc/self/exe.
TEST(GetModuleFileNameA, ProgramAndThisModuleAndTruncation) {
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  char buffer[1024];
  EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, sizeof buffer), exe.size());
  EXPECT_EQ(std::string(buffer), exe);
  // This code lies in the program itself.
  EXPECT_EQ(GetModuleFileNameA(GetThisModuleInstance(), buffer, sizeof buffer), exe.size());
  EXPECT_EQ(std::string(buffer), exe);

  char small[5];
  // Clearing the error first ensures the code checked below was set by this call.
  SetLastError(0);
  // A 5-byte buffer receives 4 characters and a terminator. The call returns the full buffer size
  // with ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), exe.substr(0, 4));

  // An address on the stack lies in no module, so the call returns 0 and ERROR_MOD_NOT_FOUND.
  int onStack = 0;
  EXPECT_EQ(GetModuleFileNameA(&onStack, buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(EnvironmentVariables, SizeRuleMissingEmptyAndRemoved) {
  char buffer[8];
  EXPECT_EQ(GetEnvironmentVariableA("SVD_H1_NONE", buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);

  ASSERT_TRUE(SetEnvironmentVariableA("SVD_H1_E", "1234567"));
  // A 7-character value fits the 8-byte buffer with its terminator and returns 7. The 8-character
  // value returns 9, the size needed, terminator included.
  EXPECT_EQ(GetEnvironmentVariableA("SVD_H1_E", buffer, sizeof buffer), 7u);
  EXPECT_STREQ(buffer, "1234567");
  ASSERT_TRUE(SetEnvironmentVariableA("SVD_H1_E", "12345678"));
  EXPECT_EQ(GetEnvironmentVariableA("SVD_H1_E", buffer, sizeof buffer), 9u);

  ASSERT_TRUE(SetEnvironmentVariableA("SVD_H1_E", ""));
  // An empty value returns 0 like a missing one; only GetLastError tells the two apart.
  EXPECT_EQ(GetEnvironmentVariableA("SVD_H1_E", buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // set, but empty
  // A null value removes the variable from the process environment, so getenv no longer sees it.
  ASSERT_TRUE(SetEnvironmentVariableA("SVD_H1_E", nullptr));
  EXPECT_EQ(getenv("SVD_H1_E"), nullptr);

  // An empty name is refused with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(SetEnvironmentVariableA("", "x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
