// A stand-in of SvdWeb for the CGI target (CgiFuzz): loaded and bound by the
// gateway like the real library, it writes a page that shows, in
// hexadecimal, the address and the query it received, under the page file
// name the real library would use first, and returns the file's full path.
// A query holding "nofile" makes it return the name of a file that does not
// exist; a query "raw:" followed by hexadecimal digits makes the page those
// bytes (up to the first pair that is no hexadecimal number), so that the
// gateway relays any bytes a page may hold. It links nothing of the platform
// layer: only the Short string's layout crosses.
#include <unistd.h>

#include <fstream>
#include <string>

#include "FuzzHex.h"
#include "common/SvdWebApi.h"

using svdfuzz::Hex;
using svdfuzz::Unhex;

extern "C" __attribute__((visibility("default"))) void WebRequestAnswer(const ShortString* addr, const ShortString* query,
                                                                        ShortString* fileName) {
  char cwd[4096];
  const std::string dir = getcwd(cwd, sizeof cwd) ? cwd : ".";
  if (query->Str().find("nofile") != std::string::npos) {
    fileName->Assign(dir + "/NOPAGE.$$$");
    return;
  }
  const std::string path = dir + "/TMP0.$$$";
  std::ofstream page(path, std::ios::binary | std::ios::trunc);
  if (query->Str().compare(0, 4, "raw:") == 0)
    page << Unhex(query->Str().substr(4));
  else
    page << "<html><body>\r\n" << Hex(addr->Str()) << "\r\n" << Hex(query->Str()) << "\r\n</body></html>\r\n";
  fileName->Assign(path);
}
