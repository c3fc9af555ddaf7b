// Fuzz target for the whole road of a query to its page: the export
// WebRequestAnswer, called as the gateway calls it, with the data station's
// side played by this process (a pipe server thread and a held shared block).
//
// The input, by lines:
//   1. the client address (REMOTE_ADDR), cut to 255 characters as the gateway does
//   2. the query string (QUERY_STRING), cut likewise
//   3. the channel list that the station leaves in the shared block
//   the rest: the station's reply on the pipe, any bytes (255 and more, none
//   at all); an input with fewer than three line ends makes the station drop
//   the connection without a reply.
// A file "c.bmp" (a small chromatogram) lies in the working folder, so a
// reply "OK c.bmp" takes the image road, and "OK text.bmp" names a file that
// is no bitmap.
//
// Checks: the only exceptions that leave are the component error of an
// address that is no name and the errors of a reply's file that is no
// bitmap, and they leave the result buffer and the folder as they were;
// otherwise the page file exists and passes CheckPage; the request on the
// pipe is the command word and at most 254 bytes; once the gateway's part is
// done (the page read and deleted) and the library's process ended, no file
// is left behind but the image of the page (no page file, no settings file's
// temporary), and none of the working folder is held open.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzStation.h"
#include "common/SvdWebApi.h"
#include "vcl/SysUtils.h"
#include "win32/winfiles.h"

extern "C" void WebRequestAnswer(const ShortString* clientAddr, const ShortString* query, ShortString* fileName);

namespace {

using namespace svdfuzz;
namespace fs = std::filesystem;

struct Setup {
  std::string htmlDir, imageDir;
  std::vector<std::string> entries;  // the working folder between requests
  Setup() {
    const std::string& dir = WorkDir();
    htmlDir = dir + "html/";
    imageDir = htmlDir + "Svd/";
    fs::create_directories(imageDir);
    WriteText(dir + ModuleIniFileName(), "[TWebClients]\r\nHtmlRootDir=" + htmlDir + "\r\nSvdSubDir=Svd\r\n");
    WriteText(dir + "c.bmp", SmallBmp());
    WriteText(dir + "text.bmp", "not a bitmap\r\n");
    unsetenv("SVD_WIN32_PLATFORM");  // the pipe transport
    PipeStation::Instance();
    HeldBlock::Instance();
    entries = Entries(dir);
  }
};

}  // namespace

int PageFuzzOne(const uint8_t* data, size_t size) {
  const InWorkDir here;
  static Setup setup;
  Lines in(data, size);
  std::string addr, query, channels;
  const bool replies = in.Next(addr) && in.Next(query) && in.Next(channels);
  const std::string sent = in.Rest();
  if (replies && NamesFileOutside(sent)) return 0;

  PipeStation& station = PipeStation::Instance();
  if (replies) station.Reply(sent);
  else station.Close();
  SharedBlock& block = HeldBlock::Instance().Block();
  block.NextSlot = 0;
  block.ChannelList.Assign(channels);
  if (!FileExists("c.bmp")) WriteText("c.bmp", SmallBmp());

  const ShortString a = ToShortString(addr), q = ToShortString(query);
  const std::string untouched = "not written";
  ShortString fileName = ToShortString(untouched);
  bool failed = false;
  try {
    WebRequestAnswer(&a, &q, &fileName);
  } catch (const EComponentError&) {
    failed = true;  // an address whose client name is no identifier
  } catch (const EInvalidGraphic&) {
    failed = true;  // an "OK" reply naming a file that is no bitmap
  } catch (const EFOpenError&) {
    failed = true;
  }

  if (failed) {
    Check(fileName.Str() == untouched, "a failed call wrote the result buffer");
  } else {
    const std::string path = fileName.Str();
    Check(FileExists(path), "the page file " + path + " does not exist");
    const std::string reply = replies ? sent.substr(0, 255) : "ER TPipeClient.Read : Broken pipe, error = 109";
    CheckPage(ReadText(path), reply, channels.substr(0, 255));
    // The gateway's part: read the page, delete it.
    DeleteFileA(path.c_str());
    const std::vector<std::string> requests = station.Requests();
    Check(requests.size() == 1, "not one request reached the station but " + std::to_string(requests.size()));
    Check(requests[0].compare(0, 14, "channelupdate ") == 0 && requests[0].size() <= 254,
          "the request on the pipe is malformed: " + requests[0]);
  }

  EndLibraryProcess();
  const std::vector<std::string> open = OpenFilesUnder(WorkDir());
  Check(open.empty(), "the library's end left " + (open.empty() ? "" : open[0]) + " open");
  EmptyFolder(setup.imageDir);
  std::vector<std::string> now = Entries(WorkDir());
  if (!FileExists("c.bmp")) now.push_back("c.bmp"), std::sort(now.begin(), now.end());  // converted and deleted
  Check(now == setup.entries, "the request left files behind in the working folder");
  return 0;
}

#ifdef SVD_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return PageFuzzOne(data, size); }
#endif
