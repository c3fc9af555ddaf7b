// Helper program of the file tests: races UniqueFileName or ForceDirs
// against other processes in one folder.
//   UniqueNameProbe names N      waits for the file "go", prints N names (one
//                                a line, flushed at once), then keeps them
//                                reserved, alive, until the file "done"
//                                appears (or two minutes passed)
//   UniqueNameProbe dirs N TAG   waits for "go", then ForceDirs("race/<i>/a/b/c/")
//                                for i < N, printing "fail <i>" for each False
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/Fileu.h"
#include "common/WinUtl.h"

namespace {

// Waits (bounded) for a file that the test writes.
bool WaitForFile(const char* name) {
  for (int i = 0; i < 120000; ++i) {
    if (access(name, F_OK) == 0) return true;
    usleep(1000);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  int count = std::atoi(argv[2]);
  if (!WaitForFile("go")) return 3;
  if (mode == "names") {
    for (int i = 0; i < count; ++i) {
      std::printf("%s\n", UniqueFileName().c_str());
      std::fflush(stdout);
    }
    // A living request holds its names; they are given up at exit.
    if (!WaitForFile("done")) return 3;
  } else if (mode == "dirs") {
    for (int i = 0; i < count; ++i)
      if (!ForceDirs("race/" + std::to_string(i) + "/a/b/c/")) std::printf("fail %d\n", i);
  } else {
    return 2;
  }
  return 0;
}
