// Helper program of the profile tests.
//
//   ProfileProbe FILE TAG N       waits for the file "go", then writes the
//                                 keys TAG_0 .. TAG_<N-1> (values 0 .. N-1)
//                                 into section "Shared" of FILE, one
//                                 WritePrivateProfileStringA each.
//   ProfileProbe FILE TAG N batch the same keys five at a time, each five in
//                                 one write of the file (as the settings of
//                                 a component are saved).
//   ProfileProbe FILE churn SIZE  rewrites key "Big" of section "Churn" of
//                                 FILE, alternately SIZE letters "a" and
//                                 SIZE / 2 letters "b", until it is killed
//                                 (at most 100000 writes); creates the file
//                                 "FILE.churning" after its first write.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "win32/profiles.h"
#include "win32/windows.h"

namespace {

bool Put(const char* section, const std::string& key, const std::string& value, const char* file) {
  if (WritePrivateProfileStringA(section, key.c_str(), value.c_str(), file)) return true;
  std::printf("write %s failed: %u\n", key.c_str(), GetLastError());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[2];
  if (mode == "churn") {
    const size_t size = std::strtoul(argv[3], nullptr, 10);
    const std::string values[2] = {std::string(size, 'a'), std::string(size / 2, 'b')};
    for (int i = 0; i < 100000; ++i) {
      if (!Put("Churn", "Big", values[(i + 1) % 2], argv[1])) return 1;
      if (i == 0) {
        std::FILE* mark = std::fopen((std::string(argv[1]) + ".churning").c_str(), "w");
        if (!mark || std::fclose(mark) != 0) return 1;
      }
    }
    return 0;
  }
  int count = std::atoi(argv[3]);
  for (int waited = 0; access("go", F_OK) != 0; ++waited) {
    if (waited == 60000) return 3;  // a minute without "go"
    usleep(1000);
  }
  if (argc > 4 && std::string(argv[4]) == "batch") {
    for (int i = 0; i < count; i += 5) {
      std::vector<profile::KeyWrite> writes;
      for (int k = i; k < i + 5 && k < count; ++k) writes.push_back({"Shared", mode + "_" + std::to_string(k), std::to_string(k)});
      if (!profile::WriteKeys(argv[1], writes)) {
        std::printf("batch from %d failed: %u\n", i, GetLastError());
        return 1;
      }
    }
    return 0;
  }
  for (int i = 0; i < count; ++i)
    if (!Put("Shared", mode + "_" + std::to_string(i), std::to_string(i), argv[1])) return 1;
  return 0;
}
