// Helper program of the profile tests: ProfileProbe FILE TAG N waits for the
// file "go", then writes the keys TAG_0 .. TAG_<N-1> (values 0 .. N-1) into
// section "Shared" of FILE, one WritePrivateProfileStringA each.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "win32/windows.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  int count = std::atoi(argv[3]);
  while (access("go", F_OK) != 0) usleep(1000);
  for (int i = 0; i < count; ++i) {
    std::string key = std::string(argv[2]) + "_" + std::to_string(i);
    if (!WritePrivateProfileStringA("Shared", key.c_str(), std::to_string(i).c_str(), argv[1])) {
      std::printf("write %s failed: %u\n", key.c_str(), GetLastError());
      return 1;
    }
  }
  return 0;
}
