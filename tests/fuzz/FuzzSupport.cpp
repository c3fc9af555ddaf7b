/*
 * Sets up and serves the surroundings of each fuzz target. WorkDir fixes the working folder once.
 * Under the test main (SVD_TEST_DIR set) it is the current folder; otherwise it is a fresh folder
 * under TMPDIR, removed at exit, which also names SVD_IPC_NAMESPACE. InWorkDir enters that folder
 * for a scope, and Fail reports a broken check and traps. The rest are the file, folder, open-file
 * and escaping helpers that the checks rely on.
 */
#include "FuzzSupport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/WinUtl.h"

namespace svdfuzz {

namespace fs = std::filesystem;

namespace {

// Empty unless WorkDir made the folder itself, so RemoveOwnFolder never deletes the test's own
// folder.
std::string& OwnFolder() {
  static std::string folder;
  return folder;
}

void RemoveOwnFolder() {
  std::error_code ec;
  if (!OwnFolder().empty()) fs::remove_all(OwnFolder(), ec);
}

}  // namespace

const std::string& WorkDir() {
  static const std::string dir = [] {
    if (!std::getenv("SVD_TEST_DIR")) {
      const char* tmp = std::getenv("TMPDIR");
      std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/svdfuzz.XXXXXX";
      if (!mkdtemp(templ.data())) Fail("cannot make a working folder under " + templ);
      // Resolved so that paths the system reports, such as the links OpenFilesUnder reads, begin
      // with this text.
      OwnFolder() = fs::canonical(templ).string();
      std::atexit(RemoveOwnFolder);
      // substr(8) drops "svdfuzz." and keeps the six characters mkdtemp chose: /tmp/svdfuzz.ab12Cd
      // in process 42 gives "fzab12Cd_42".
      setenv("SVD_IPC_NAMESPACE", ("fz" + fs::path(OwnFolder()).filename().string().substr(8) + "_" +
                                   std::to_string(getpid())).c_str(), 1);
      return OwnFolder() + "/";
    }
    return fs::current_path().string() + "/";
  }();
  return dir;
}

InWorkDir::InWorkDir() {
  const std::string& dir = WorkDir();
  char buf[4096];
  // If the current folder cannot be read, before_ stays empty and the destructor does not change
  // folder.
  before_ = getcwd(buf, sizeof buf) ? buf : "";
  if (chdir(dir.c_str()) != 0) Fail("cannot enter " + dir);
}

InWorkDir::~InWorkDir() {
  if (!before_.empty() && chdir(before_.c_str()) != 0) Fail("cannot go back to " + before_);
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "\n*** fuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  // A trap, not an exit, so libFuzzer keeps the input as a crash.
  __builtin_trap();
}

bool Lines::Next(std::string& line) {
  const size_t end = rest_.find('\n');
  // A last field without a line end stays in rest_ for Rest().
  if (end == std::string_view::npos) return false;
  line.assign(rest_.substr(0, end));
  rest_.remove_prefix(end + 1);
  return true;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  Check(static_cast<bool>(out), "cannot write " + path);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void EmptyFolder(const std::string& dir) {
  std::error_code ec;
  for (const std::string& name : Entries(dir)) fs::remove_all(fs::path(dir) / name, ec);
}

std::vector<std::string> OpenFilesUnder(const std::string& dir) {
  std::vector<std::string> open;
  for (const std::string& fd : Entries("/proc/self/fd")) {
    char target[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target);
    // readlink writes no terminating zero, so only its n bytes are compared.
    if (n > 0 && std::string_view(target, static_cast<size_t>(n)).substr(0, dir.size()) == dir)
      open.emplace_back(target, static_cast<size_t>(n));
  }
  return open;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string ModuleIniFileName() {
  const std::string name = GetModuleIniName();
  // With no '/', rfind gives npos, npos + 1 wraps to 0, and the whole name is returned.
  return name.substr(name.rfind('/') + 1);
}

}  // namespace svdfuzz
