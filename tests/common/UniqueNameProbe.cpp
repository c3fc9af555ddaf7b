// Helper program of the file tests: races UniqueFileName or ForceDirs
// against other processes in one folder.
//   UniqueNameProbe names N      waits for the file "go", prints N names (one
//                                a line, flushed at once), then keeps them
//                                reserved, alive, until the file "done"
//                                appears (or two minutes passed)
//   UniqueNameProbe dirs N TAG   waits for "go", then ForceDirs("race/<i>/a/b/c/")
//                                for i < N, printing "fail <i>" for each False
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "common/Fileu.h"
#include "common/WinUtl.h"
#include "vcl/SysUtils.h"

namespace {

// Waits (bounded) for a file that the test writes.
bool WaitForFile(const char* name) {
  for (int i = 0; i < 120000; ++i) {
    std::error_code ec;
    if (std::filesystem::exists(name, ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    const std::string d(1, PathDelim);
    for (int i = 0; i < count; ++i)
      if (!ForceDirs("race" + d + std::to_string(i) + d + "a" + d + "b" + d + "c" + d)) std::printf("fail %d\n", i);
  } else {
    return 2;
  }
  return 0;
}
