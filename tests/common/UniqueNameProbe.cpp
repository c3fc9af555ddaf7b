// Helper program of the file tests: races UniqueFileName or ForceDirs
// against other processes in one folder.
//   UniqueNameProbe names N      waits for the file "go", then prints N names
//   UniqueNameProbe dirs N TAG   waits for "go", then ForceDirs("race/<i>/a/b/c/")
//                                for i < N, printing "fail <i>" for each False
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/Fileu.h"
#include "common/WinUtl.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  int count = std::atoi(argv[2]);
  while (access("go", F_OK) != 0) usleep(1000);
  if (mode == "names") {
    for (int i = 0; i < count; ++i) std::printf("%s\n", UniqueFileName().c_str());
  } else if (mode == "dirs") {
    for (int i = 0; i < count; ++i)
      if (!ForceDirs("race/" + std::to_string(i) + "/a/b/c/")) std::printf("fail %d\n", i);
  } else {
    return 2;
  }
  return 0;
}
