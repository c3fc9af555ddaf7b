// What the fuzz targets share: a working folder and an IPC namespace of the
// target's own, the check that turns a broken invariant into a finding, the
// input's fields and small file helpers (the data station's side of the
// exchange is in FuzzStation.h).
//
// Each target's <Name>FuzzOne runs one input and leaves nothing behind: the
// libFuzzer entry calls it in the fuzz build, and the regression tests of the
// plain build call it for every kept input (FuzzRegressionsTest.cpp). It sets
// its surroundings up on its first call; under the test main (SVD_TEST_DIR
// set) it keeps the test's own folder and namespace, elsewhere it makes a
// fresh folder under TMPDIR (or /tmp) and a namespace named after it, both
// gone at exit. It works in that folder only while it runs an input
// (InWorkDir), so that libFuzzer's own relative paths keep their meaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace svdfuzz {

// The working folder, with a final "/"; made on the first call.
const std::string& WorkDir();

// The working folder as the current folder for the life of the object; the
// folder before is the current one again afterwards.
class InWorkDir {
 public:
  InWorkDir();
  ~InWorkDir();
  InWorkDir(const InWorkDir&) = delete;
  InWorkDir& operator=(const InWorkDir&) = delete;

 private:
  std::string before_;
};

// A broken invariant: the message on standard error, then a trap, which
// libFuzzer reports as a crash with the input and a test run as a failure.
[[noreturn]] void Fail(const std::string& what);
inline void Check(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

// The input's fields: each call takes the text up to the next line end (the
// line end dropped); Rest() is what is left. False when no line end is left,
// and then nothing is taken.
class Lines {
 public:
  Lines(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  bool Next(std::string& line);
  std::string Rest() const { return std::string(rest_); }

 private:
  std::string_view rest_;
};

std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);  // a file, not a folder
// The names in a folder, sorted; none when it is missing.
std::vector<std::string> Entries(const std::string& dir);
// Removes every entry of a folder, keeping the folder.
void EmptyFolder(const std::string& dir);
// The files under `dir` (a path with its final "/") that this process holds
// open, deleted ones included, as the system names them.
std::vector<std::string> OpenFilesUnder(const std::string& dir);
// & < > " as character references, as the page writes texts from outside.
std::string HtmlEscape(std::string_view text);
// The file name under which this program's code finds its settings file
// (GetModuleIniName's name, without its folder).
std::string ModuleIniFileName();

}  // namespace svdfuzz
