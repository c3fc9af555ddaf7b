// What the shared test helpers need from the platform's own file
// (posix/ or windows/TestSupport.cpp): the names that differ between them.
#pragma once

#include <string>

namespace svdtest {

int CurrentProcessId();
char PathDelimiter();  // between a folder and a name in the paths the helpers make

// `name` in this test's own folder.
std::string TestDirFile(const std::string& name);

// The files of a new child's standard streams in this test's folder, named
// apart from every other child's; `in` already holds the child's input.
struct ChildFiles {
  std::string in, out, err;
};
ChildFiles NewChildFiles(const std::string& stdinText);

}  // namespace svdtest
