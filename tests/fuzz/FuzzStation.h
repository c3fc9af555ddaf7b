// The data station's side of the exchange for the targets that build a page:
// a pipe server on a thread of this process and a held shared block, the end
// of one gateway process as far as the library goes, and the checks that
// hold for every control page.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FuzzSupport.h"
#include "webcontrol/station/SvdSharedMemu.h"
#include "win32/windows.h"

namespace svdfuzz {

// An "OK" reply that names an existing file outside the working folder: the
// library would convert and delete a real BMP file of this machine, so the
// targets leave such inputs alone.
bool NamesFileOutside(const std::string& reply);

// A small 24-bit BMP file (3 x 2 pixels) as the data station writes them.
std::string SmallBmp();

// The data station's pipe: "\\.\pipe\SORVEDALE" served by a thread of this
// process, one connection after the other. Each request is answered with
// the reply set last, or, after Close(), with no reply at all (the
// connection is dropped after the request was read).
class PipeStation {
 public:
  static PipeStation& Instance();
  void Reply(std::string text);
  void Close();
  // The requests taken since the last Reply / Close, byte for byte.
  std::vector<std::string> Requests();

 private:
  PipeStation();
  void Serve();
  void Stop();

  HANDLE pipe_ = nullptr;
  std::mutex mutex_;
  bool close_ = false;
  std::string reply_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The data station's hold on the shared block "SvdSharedMem" and its
// semaphore (left free), so that the library opens a block whose contents
// the target chose, as it does while the data station runs.
class HeldBlock {
 public:
  static HeldBlock& Instance();
  SharedBlock& Block() { return *block_; }
  unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(block_); }

 private:
  HeldBlock();
  void Release();
  SharedBlock* block_ = nullptr;
  HANDLE mapping_ = nullptr;
  HANDLE semaphore_ = nullptr;
};

// The end of one gateway process, as far as the library goes: its units'
// finalisations (the settings saved, the block closed, the page files'
// reservations given up), so that the next call opens everything afresh.
void EndLibraryProcess();

// The control page file that the export wrote: checks that hold for every
// page whatever the request and the reply (its first lines, its end, every
// tag a known one, the reply's case and its text escaped, the channel
// choice naming every channel of the list, escaped), given the reply as the
// library read it and the channel list.
void CheckPage(const std::string& page, const std::string& reply, const std::string& channelList);

}  // namespace svdfuzz
