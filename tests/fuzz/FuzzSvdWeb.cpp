// A stand-in of SvdWeb for the CGI target (CgiFuzz): loaded and bound by the
// gateway like the real library, it writes a page that shows, in
// hexadecimal, the address and the query it received, under the page file
// name the real library would use first, and returns the file's full path.
// A query holding "nofile" makes it return the name of a file that does not
// exist. It links nothing of the platform layer: only the Short string's
// layout crosses.
#include <unistd.h>

#include <fstream>
#include <string>

#include "common/SvdWebApi.h"

namespace {

std::string Hex(const std::string& text) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) out += {Digits[c >> 4], Digits[c & 15]};
  return out;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void WebRequestAnswer(const ShortString* addr, const ShortString* query,
                                                                        ShortString* fileName) {
  char cwd[4096];
  const std::string dir = getcwd(cwd, sizeof cwd) ? cwd : ".";
  if (query->Str().find("nofile") != std::string::npos) {
    fileName->Assign(dir + "/NOPAGE.$$$");
    return;
  }
  const std::string path = dir + "/TMP0.$$$";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << "<html><body>\r\n" << Hex(addr->Str()) << "\r\n" << Hex(query->Str()) << "\r\n</body></html>\r\n";
  fileName->Assign(path);
}
