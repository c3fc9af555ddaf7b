// Fuzz target for the shared block as another process may leave it: any
// bytes in all 5389 bytes of "SvdSharedMem" (ring index, slots, channel
// list), then one request through the export WebRequestAnswer, which opens
// the block, takes a slot and builds the page.
//
// The station's side is the broadcast transport (the system reports itself
// not NT): a window of this process's fuzzing thread handles the message
// "SORVEDALE" by putting the handed-out slot back as the input had it, so the
// reply the page reads is whatever another process left in that slot; or, as
// when no station runs, by leaving the slot as the library wrote it. The
// working folder holds "c.bmp" (a small chromatogram) and "text.bmp" (no
// bitmap) for "OK" replies to name.
//
// The input holds the block's fields with the ones the library reads first,
// so that short inputs reach them; a shorter input leaves the rest zero:
//   bytes 0..3       NextSlot (little-endian)
//   bytes 4..259     ChannelList (length byte and 255 characters)
//   bytes 260..5379  the 20 message slots
//   bytes 5380..5383 BlockSize, 5384..5387 Reserved1, 5388 Reserved2
//   byte 5389        the window's way: odd leaves the slot as the library
//                    wrote it; even, or none, puts the input's slot back
//   bytes 5390..     the request's query (else a fixed one), cut to 255
//                    characters as the gateway does
//
// Checks: a ring index outside 0..19 raises the range error and anything
// else no error but a bitmap's; the ring index afterwards is its value plus
// one, or 0 from 20 on; BlockSize is 5389; the handed-out slot is the one the
// message names, and it holds the query's text when the message comes; a
// slot that still holds exactly that text after the message is no reply, so
// the page shows the station not running, whatever the query's first
// letters; the library writes nothing into the block after the message, and
// every byte of it but the ring index and the handed-out slot is as the
// input left it (the library writes no field it does not own); the page
// passes CheckPage; nothing is left behind, and nothing of the working folder
// is held open.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "FuzzStation.h"
#include "common/SvdWebApi.h"
#include "vcl/SysUtils.h"
#include "webcontrol/WebControlu.h"
#include "webcontrol/station/DataStation.h"
#include "win32/winfiles.h"
#include "win32/winuser.h"

extern "C" void WebRequestAnswer(const ShortString* clientAddr, const ShortString* query, ShortString* fileName);

namespace {

using namespace svdfuzz;
namespace fs = std::filesystem;

// The input's fields: offset in the input, offset in the block, size.
struct Field {
  size_t in, block, size;
};
constexpr Field Fields[] = {{0, 4, 4}, {4, 5132, 256}, {260, 12, 5120}, {5380, 0, 4}, {5384, 8, 4}, {5388, 5388, 1}};

unsigned char Image[SharedBlockSize];  // the block as the input has it
bool Answers = true;                   // the window puts the input's slot back
int Messages = 0;                      // messages the window handled
std::string Arrived;                   // the slot's text when the message came
ptrdiff_t SlotAt = -1;                 // the handed-out slot's offset in the block
UINT HostMsg = 0;
HWND Window = nullptr;

LRESULT StationWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != HostMsg) return DefWindowProcA(window, message, wParam, lParam);
  ++Messages;
  Check(wParam == static_cast<WPARAM>(MsgChannelUpdate), "the message code is not 8004");
  // The library's view of the block is its own; the slot's place in it
  // tells which slot was handed out.
  const auto* block = reinterpret_cast<const unsigned char*>(GetSharedBlock());
  const auto* slot = reinterpret_cast<unsigned char*>(lParam);
  const ptrdiff_t at = slot - block;
  Check(block && at >= 12 && at < 12 + 20 * 256 && (at - 12) % 256 == 0, "the message names no slot of the block");
  SlotAt = at;
  Arrived = reinterpret_cast<const ShortString*>(lParam)->Str();
  if (Answers) std::memcpy(reinterpret_cast<void*>(lParam), Image + at, 256);
  return 0;
}

struct Setup {
  std::string imageDir;
  std::vector<std::string> entries;
  Setup() {
    const std::string& dir = WorkDir();
    imageDir = dir + "html/Svd/";
    fs::create_directories(imageDir);
    WriteText(dir + ModuleIniFileName(), "[TWebClients]\r\nHtmlRootDir=" + dir + "html/\r\nSvdSubDir=Svd\r\n");
    WriteText(dir + "c.bmp", SmallBmp());
    WriteText(dir + "text.bmp", "not a bitmap\r\n");
    setenv("SVD_WIN32_PLATFORM", "1", 1);  // the broadcast transport
    HeldBlock::Instance();
    HostMsg = RegisterWindowMessageA("SORVEDALE");
    WNDCLASSA wc{};
    wc.lpfnWndProc = StationWindow;
    wc.lpszClassName = "BlockFuzzStation";
    Check(RegisterClassA(&wc) != 0, "cannot register the window class");
    Window = CreateWindowExA(0, "BlockFuzzStation", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    Check(Window != nullptr, "cannot create the station window");
    // Off the namespace at exit (on this thread, which owns it).
    std::atexit([] { DestroyWindow(Window); });
    entries = Entries(dir);
  }
};

int32_t Int32At(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::string ShortAt(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

}  // namespace

int BlockFuzzOne(const uint8_t* data, size_t size) {
  const InWorkDir here;
  static Setup setup;
  std::memset(Image, 0, sizeof Image);
  for (const Field& f : Fields)
    if (size > f.in) std::memcpy(Image + f.block, data + f.in, std::min(f.size, size - f.in));
  const int32_t ring = Int32At(Image + 4);
  const bool inRange = ring >= 0 && ring < MsgSlotCount;
  Answers = size <= SharedBlockSize || data[SharedBlockSize] % 2 == 0;
  const std::string queryText =
      size > SharedBlockSize + 1
          ? std::string(reinterpret_cast<const char*>(data) + SharedBlockSize + 1, size - SharedBlockSize - 1)
          : "cmdid=7&channel=1&acq=update&refresh=20";
  const ShortString query = ToShortString(queryText);
  const std::string request = ToShortString(QueryToText(query.Str())).Str();
  const std::string slotText = inRange ? ShortAt(Image + 12 + 256 * ring) : "";
  // What the library reads back: the slot after the message, unless it is
  // the request unchanged.
  const std::string afterMessage = Answers ? slotText : request;
  const std::string reply = afterMessage == request ? "" : afterMessage;
  if (NamesFileOutside(reply)) return 0;

  unsigned char* bytes = HeldBlock::Instance().Bytes();
  std::memcpy(bytes, Image, sizeof Image);
  Messages = 0;
  SlotAt = -1;
  Arrived.clear();
  if (!FileExists("c.bmp")) WriteText("c.bmp", SmallBmp());

  const ShortString addr = ToShortString("127.0.0.1");
  ShortString fileName = ToShortString("not written");
  std::string error;
  try {
    WebRequestAnswer(&addr, &query, &fileName);
  } catch (const ERangeError& e) {
    error = e.ClassName() + ": " + e.Message;
  } catch (const EInvalidGraphic&) {
    error = "bitmap";  // the reply named a file that is no bitmap
  } catch (const EFOpenError&) {
    error = "bitmap";
  }

  if (inRange) {
    Check(error.empty() || error == "bitmap", "ring index " + std::to_string(ring) + " gave " + error);
    Check(Messages == 1, "the station was sent " + std::to_string(Messages) + " messages");
    Check(SlotAt == 12 + 256 * ring, "the message names slot " + std::to_string((SlotAt - 12) / 256) +
                                         ", not the ring's " + std::to_string(ring));
    Check(Arrived == request, "the slot holds " + Arrived + ", not the query's text " + request);
    // Read, not written: the slot stays as the message left it.
    Check(ShortAt(bytes + SlotAt) == afterMessage, "the slot was written after the message");
    if (!Answers) std::memcpy(bytes + SlotAt, Image + SlotAt, 256);  // the query's text, as the library wrote it
  } else {
    Check(error == "ERangeError: Range check error", "ring index " + std::to_string(ring) + " gave " + error);
    Check(Messages == 0, "a message was sent without a slot");
  }
  const int32_t next = static_cast<int32_t>(static_cast<uint32_t>(ring) + 1u);
  Check(Int32At(bytes + 4) == (next >= MsgSlotCount ? 0 : next), "the ring index was not stepped");
  Check(Int32At(bytes) == SharedBlockSize, "BlockSize is not 5389");
  Check(std::memcmp(bytes + 8, Image + 8, SharedBlockSize - 8) == 0, "the library changed a byte of the block it does not own");

  if (error.empty()) {
    const std::string path = fileName.Str();
    Check(FileExists(path), "the page file " + path + " does not exist");
    CheckPage(ReadText(path), reply, ShortAt(Image + 5132));
    DeleteFileA(path.c_str());
  } else {
    Check(fileName.Str() == "not written", "a failed call wrote the result buffer");
  }

  EndLibraryProcess();
  const std::vector<std::string> open = OpenFilesUnder(WorkDir());
  Check(open.empty(), "the library's end left " + (open.empty() ? "" : open[0]) + " open");
  EmptyFolder(setup.imageDir);
  std::vector<std::string> now = Entries(WorkDir());
  if (!FileExists("c.bmp")) now.push_back("c.bmp"), std::sort(now.begin(), now.end());
  Check(now == setup.entries, "the request left files behind in the working folder");
  return 0;
}

#ifdef SVD_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return BlockFuzzOne(data, size); }
#endif
