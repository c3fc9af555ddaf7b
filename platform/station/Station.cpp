// svdstation: the stand-in for the SORVEDALE data station program, the peer
// that the web control library talks to. Used by the tests and the demo.
//
//   svdstation [--channels A,B,C] [--out DIR] [--ready-file PATH]
//              [--reply-error TEXT] [--no-reply] [--long-reply N]
//              [--delay-ms N] [--hold-semaphore SECONDS] [--palette8]
//              [--idle-close-ms N] [--bmp-max-age-s N]
//
//   --channels A,B,C      the channel names (default "Channel 1,Channel 2,Channel 3")
//   --out DIR             where the chromatogram BMP files go (default station-out)
//   --ready-file PATH     written (with the process id) once the pipe and the window serve
//   --reply-error TEXT    every request is answered "ER " + TEXT
//   --no-reply            every request is read and left unanswered
//   --long-reply N        every request is answered with N bytes (see LongReply)
//   --delay-ms N          every answer waits N ms first
//   --hold-semaphore S    takes the block's semaphore before it is ready, gives it back S s later
//   --palette8            8-bit BMP files with a colour table instead of 24-bit ones
//   --idle-close-ms N     a pipe connection that sends no request within N ms
//                         is closed (default 2000)
//   --bmp-max-age-s N     chromatogram files that no request took are removed
//                         N s after they were written (default 60)
//
// While it runs it holds the shared block "SvdSharedMem" and its semaphore
// open (so the library never finds the semaphore missing and zeroes the
// block), keeps its channel names in the block's ChannelList, serves the pipe
// "SORVEDALE" with a pool of instances and handles the broadcast window
// message "SORVEDALE", all through the platform's Windows-shaped calls. Each
// request is "channelupdate " + query on the pipe, or the query alone in a
// message slot on the window path; StationRequest.h tells the replies.
//
// It must run for months beside clients that die or stall anywhere, so:
// a library process that breaks a hold it found abandoned zeroes the whole
// block, and the station writes its channel list again within a second of
// that; the files of requests that never took them are removed once they are
// far older than any request lives; a pipe connection that sends nothing is
// closed, so idle clients cannot keep every instance; and a window message
// whose lParam is not one of the block's message slots, as this process
// maps it, is refused.
//
// The run clock is simulated: "start" sets a channel's run to 0 min, and each
// "update" while it runs advances it by one minute, whatever the wall time.
// So the pictures, and the replies' files, depend only on the sequence of
// requests, and tests need no waiting.
//
// Before changing anything: SIGTERM and SIGINT are blocked in every thread
// (the mask is set before the first thread starts) and taken by sigwait in
// main, which then stops the server threads and closes every named object.
// On Windows a console event (Ctrl-C, Ctrl-Break, close) stops it instead.
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Chromatogram.h"
#include "StationRequest.h"
#include "vcl/System.h"
#include "webcontrol/station/DataStation.h"
#include "webcontrol/station/SvdSharedMemu.h"
#include "win32/winmapping.h"
#include "win32/winpipe.h"
#include "win32/winsync.h"
#include "win32/winuser.h"
#include "win32/wintypes.h"

using namespace svdstation;

namespace {

constexpr double UpdateStepMinutes = 1.0;
constexpr int PipeInstances = 40;  // connections served at once; more wait in the backlog
// A zeroed block is noticed within this, and the list written again.
constexpr long BlockCheckMs = 100;
// How long the list's rewrite waits for the block's semaphore before it
// tries again on a later round (a holder never keeps it long; a dead one
// keeps it until a library process breaks the hold).
constexpr DWORD RewriteLockMs = 200;
constexpr long FolderSweepMs = 1000;

struct Options {
  std::vector<std::string> Channels{"Channel 1", "Channel 2", "Channel 3"};
  std::string ChannelText = "Channel 1,Channel 2,Channel 3";
  std::string OutDir = "station-out";
  std::string ReadyFile;
  std::optional<std::string> ReplyErrorText;
  bool NoReply = false;
  long LongReply = -1;
  long DelayMs = 0;
  long HoldSemaphoreSeconds = -1;
  bool Palette8 = false;
  long IdleCloseMs = 2000;
  long BmpMaxAgeSeconds = 60;
};

Options Opt;
std::atomic<bool> Stopping{false};
std::mutex StopMutex;
std::condition_variable StopSignal;

// Sleeps up to `ms`; false when the station began to stop meanwhile.
bool SleepUnlessStopping(long ms) {
  std::unique_lock<std::mutex> lock(StopMutex);
  return !StopSignal.wait_for(lock, std::chrono::milliseconds(ms), [] { return Stopping.load(); });
}

std::mutex LogMutex;
void Log(const std::string& line) {
  std::lock_guard<std::mutex> g(LogMutex);
  std::fprintf(stderr, "svdstation: %s\n", line.c_str());
  std::fflush(stderr);
}

[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr,
               "svdstation: %s\n"
               "usage: svdstation [--channels A,B,C] [--out DIR] [--ready-file PATH] [--reply-error TEXT]\n"
               "                  [--no-reply] [--long-reply N] [--delay-ms N] [--hold-semaphore SECONDS]\n"
               "                  [--palette8] [--idle-close-ms N] [--bmp-max-age-s N]\n",
               why.c_str());
  std::exit(2);
}

long NumberArg(const std::string& opt, const std::string& text, long least = 0) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < least)
    Usage(opt + " needs a number >= " + std::to_string(least) + ", not \"" + text + "\"");
  return v;
}

void ParseCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--channels") {
      Opt.ChannelText = value();
      Opt.Channels.clear();
      // Names are cut at every ","; an empty text is an empty channel list.
      size_t start = 0;
      while (start < Opt.ChannelText.size()) {
        const size_t comma = Opt.ChannelText.find(',', start);
        if (comma == std::string::npos) {
          Opt.Channels.push_back(Opt.ChannelText.substr(start));
          break;
        }
        Opt.Channels.push_back(Opt.ChannelText.substr(start, comma - start));
        start = comma + 1;
      }
      if (Opt.ChannelText.size() > 255) Usage("the channel list is longer than 255 characters");
    } else if (a == "--out") {
      Opt.OutDir = value();
    } else if (a == "--ready-file") {
      Opt.ReadyFile = value();
    } else if (a == "--reply-error") {
      Opt.ReplyErrorText = value();
    } else if (a == "--no-reply") {
      Opt.NoReply = true;
    } else if (a == "--long-reply") {
      Opt.LongReply = NumberArg(a, value());
    } else if (a == "--delay-ms") {
      Opt.DelayMs = NumberArg(a, value());
    } else if (a == "--hold-semaphore") {
      Opt.HoldSemaphoreSeconds = NumberArg(a, value());
    } else if (a == "--palette8") {
      Opt.Palette8 = true;
    } else if (a == "--idle-close-ms") {
      Opt.IdleCloseMs = NumberArg(a, value(), 1);
    } else if (a == "--bmp-max-age-s") {
      Opt.BmpMaxAgeSeconds = NumberArg(a, value(), 1);
    } else {
      Usage("unknown argument \"" + a + "\"");
    }
  }
}

// --- Channels and their runs ---------------------------------------------------

struct ChannelRun {
  RunState State = RunState::Idle;
  double Minutes = 0;
};
std::mutex RunsMutex;
std::vector<ChannelRun> Runs;
std::string OutFolder;  // absolute

struct Answer {
  std::optional<std::string> Reply;  // none: close without a reply
  std::string Note;                  // what the log line adds
};

// The reply of the --long-reply option: exactly N bytes, "ER " and then the
// digit of each byte's position (byte i is '0' + i % 10), so a reader can
// tell where a cut reply ends.
std::string LongReply(size_t n) {
  std::string r = "ER ";
  r.resize(n < 3 ? n : 3);
  for (size_t i = r.size(); i < n; ++i) r.push_back(static_cast<char>('0' + i % 10));
  return r;
}

// One request's reply: the test options first, then the reply the request
// itself has (StationRequest.h), or else "OK " + the full path of a new BMP
// file of the channel as its run stands after the request's action.
Answer AnswerRequest(const StationRequest& req) {
  if (!req.Command) return {req.Reply, ""};
  if (Opt.DelayMs > 0) SleepUnlessStopping(Opt.DelayMs);
  if (Opt.NoReply) return {std::nullopt, "no reply (--no-reply)"};
  if (Opt.ReplyErrorText) return {std::string(ReplyError) + *Opt.ReplyErrorText, "(--reply-error)"};
  if (Opt.LongReply >= 0) return {LongReply(static_cast<size_t>(Opt.LongReply)), "(--long-reply)"};
  if (req.Reply) return {req.Reply, req.Query.Channel ? "" : "no channel"};

  const StationQuery& q = req.Query;
  const int32_t ch = *q.Channel;

  ChromatogramView view;
  view.ChannelIndex = ch;
  view.ChannelName = Opt.Channels[ch];
  {
    std::lock_guard<std::mutex> g(RunsMutex);
    ChannelRun& run = Runs[ch];
    if (q.Acq == 1) {
      run = {RunState::Running, 0};
    } else if (q.Acq == 2) {
      if (run.State == RunState::Running) run.Minutes += UpdateStepMinutes;
    } else if (q.Acq == 0) {
      if (run.State == RunState::Running) run.State = RunState::Stopped;
    }
    view.State = run.State;
    view.RunMinutes = run.Minutes;
  }
  const size_t peaks =
      view.State == RunState::Idle ? 0 : ChromatogramPeaks(ch, view.ChannelName, view.RunMinutes).size();
  char note[160];
  std::snprintf(note, sizeof note, "channel %d %s %.1f min, %zu peaks", ch,
                view.State == RunState::Running ? "running" : view.State == RunState::Stopped ? "stopped" : "idle",
                view.RunMinutes, peaks);

  const std::string path = PublishBmpFile(OutFolder, ch, RenderChromatogramBmp(view, Opt.Palette8));
  if (path.empty()) return {std::string(ReplyError) + "cannot write the chromatogram: " + std::strerror(errno), note};
  const std::optional<std::string> reply = ChromatogramReply(path);
  if (!reply) {
    ::unlink(path.c_str());
    return {std::string(ReplyError) + "chromatogram path longer than the reply allows", note};
  }
  return {reply, note};
}

// Quoted for the log; a long text (a --long-reply reply) shows its first 300 bytes.
std::string Quoted(const std::string& s) {
  return "\"" + (s.size() > 300 ? s.substr(0, 300) + "...(" + std::to_string(s.size()) + " bytes)" : s) + "\"";
}

void LogRequest(const char* transport, const std::string& request, const Answer& a) {
  std::string line = std::string(transport) + " " + Quoted(request) + " -> ";
  line += a.Reply ? Quoted(*a.Reply) : std::string("(none)");
  if (!a.Note.empty()) line += " [" + a.Note + "]";
  Log(line);
}

// --- Pipe ----------------------------------------------------------------------

enum class Arrival { Request, Idle, Gone, Stopping };

// Waits for the connected client's request without blocking in ReadFile, so
// a client that sends nothing gives its instance back after --idle-close-ms.
// A client writes its request right after it connects, which is mostly a
// matter of microseconds: the first looks at the pipe only yield the
// processor, and only then the pauses grow, from 1 ms to a few per 10 ms.
Arrival AwaitRequest(HANDLE pipe, DWORD& error) {
  constexpr int QuickLooks = 200;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Opt.IdleCloseMs);
  long pauseMs = 1;
  for (int looks = 0;; ++looks) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      error = GetLastError();
      return Stopping ? Arrival::Stopping : Arrival::Gone;
    }
    if (available > 0) return Arrival::Request;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return Arrival::Idle;
    if (looks < QuickLooks) {
      std::this_thread::yield();
      continue;
    }
    if (!SleepUnlessStopping(std::min<long>(pauseMs, left))) return Arrival::Stopping;
    pauseMs = std::min<long>(pauseMs * 2, 8);
  }
}

// One instance's thread: connect a client, read its one request, reply,
// drop it, and again, until the station stops.
void ServeInstance(HANDLE pipe) {
  while (!Stopping) {
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      if (Stopping) break;
      Log("ConnectNamedPipe failed, error " + std::to_string(GetLastError()));
      SleepUnlessStopping(100);
      continue;
    }
    DWORD error = 0;
    const Arrival arrival = AwaitRequest(pipe, error);
    char buf[1024];
    DWORD got = 0;
    if (arrival == Arrival::Idle) {
      Log("pipe client sent no request within " + std::to_string(Opt.IdleCloseMs) + " ms: closed");
    } else if (arrival == Arrival::Gone) {
      Log("pipe client closed before its request, error " + std::to_string(error));
    } else if (arrival == Arrival::Request && ReadFile(pipe, buf, sizeof buf, &got, nullptr)) {
      const std::string request(buf, got);
      const Answer a = AnswerRequest(ReadPipeRequest(request, Opt.Channels.size()));
      // Logged before the reply goes out, so whoever got the reply finds the line.
      LogRequest("pipe", request, a);
      DWORD written = 0;
      if (a.Reply && !WriteFile(pipe, a.Reply->data(), static_cast<DWORD>(a.Reply->size()), &written, nullptr))
        Log("the reply was not delivered, error " + std::to_string(GetLastError()));
    } else if (arrival == Arrival::Request && !Stopping) {
      Log("pipe client closed before its request, error " + std::to_string(GetLastError()));
    }
#ifdef _WIN32
    // Windows drops what the client has not read yet at the disconnect:
    // wait until it has taken the reply (or closed its end).
    FlushFileBuffers(pipe);
#endif
    DisconnectNamedPipe(pipe);
  }
}

// --- Window ------------------------------------------------------------------

UINT HostMsgID = 0;
HWND StationWindow = nullptr;
SharedBlock* Block = nullptr;  // this process's view of the shared block

// The message slot of our view of the block that starts exactly at
// `address`; nullptr for any other address. Whatever the sender meant by an
// address that is not a slot start (its own memory, another mapping, a place
// inside or past the block), reading a query there and writing a reply over
// it could crash the station or spoil the block. On Windows 9x the block
// lies at the same address in every process, so this is the same test there.
#ifdef _WIN32
// Windows maps every view at a multiple of 64 KiB (its allocation
// granularity) and the block is smaller, so an address's low 16 bits are its
// offset in the block whatever address the sender's view has: the slot is
// found by that offset in our own view, never by reading at the address.
MsgSlot* SlotAt(LPARAM address) {
  const size_t offset = static_cast<size_t>(address) & 0xFFFF;
  const size_t first = offsetof(SharedBlock, MsgSlots);
  if (!Block || offset < first || (offset - first) % MsgSlotSize != 0 ||
      (offset - first) / MsgSlotSize >= static_cast<size_t>(MsgSlotCount))
    return nullptr;
  return &Block->MsgSlots[(offset - first) / MsgSlotSize];
}
#else
MsgSlot* SlotAt(LPARAM address) {
  for (MsgSlot& slot : Block->MsgSlots)
    if (reinterpret_cast<LPARAM>(&slot) == address) return &slot;
  return nullptr;
}
#endif

std::string Hex(uintptr_t v) {
  char text[2 + 2 * sizeof v + 1];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}


// The broadcast request: wParam 8004 and lParam a message slot (a Short
// string, as this process sees it in its own view of the block) that holds
// the query; the reply goes into the same slot before the handling returns.
// With --no-reply the slot is left as it is.
LRESULT CALLBACK StationWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == HostMsgID && HostMsgID != 0) {
    if (wParam != static_cast<WPARAM>(MsgChannelUpdate) || lParam == 0) {
      Log("window message with wParam " + std::to_string(wParam) + " ignored");
      return 0;
    }
    MsgSlot* slot = SlotAt(lParam);
    if (!slot) {
      Log("window message refused: lParam " + Hex(static_cast<uintptr_t>(lParam)) +
          " is not a message slot of the block (at " + Hex(reinterpret_cast<uintptr_t>(Block->MsgSlots)) + ")");
      return 0;
    }
    const std::string request = slot->Str();
    const Answer a = AnswerRequest(ReadSlotRequest(request, Opt.Channels.size()));
    LogRequest("window", request, a);
    if (a.Reply) slot->Assign(*a.Reply);
    return 1;
  }
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// The window's thread: makes the window, tells `ready` whether that worked,
// and pumps its messages until WM_CLOSE.
void RunWindow(std::promise<bool>& ready) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = StationWndProc;
  wc.lpszClassName = "SvdStationWindow";
  HostMsgID = RegisterWindowMessageA(HostWindowMessageName);
  if (HostMsgID == 0 || RegisterClassA(&wc) == 0 ||
      !(StationWindow = CreateWindowExA(0, wc.lpszClassName, HostWindowMessageName, 0, 0, 0, 0, 0, nullptr, nullptr,
                                        nullptr, nullptr))) {
    Log("cannot make the station window, error " + std::to_string(GetLastError()));
    ready.set_value(false);
    return;
  }
  ready.set_value(true);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
}

// --- The block's channel list and the picture folder -----------------------

// The length byte goes last, so a reader that does not take the semaphore
// (the library reads the list without it) never sees a length over bytes
// that are not written yet.
void WriteChannelList(SharedBlock* block) {
  ShortString& list = block->ChannelList;
  const size_t n = std::min<size_t>(Opt.ChannelText.size(), 255);
  std::memcpy(list.Data, Opt.ChannelText.data(), n);
  std::atomic_ref<uint8_t>(list.Len).store(static_cast<uint8_t>(n), std::memory_order_release);
}

bool ChannelListGone(SharedBlock* block) {
  return !Opt.ChannelText.empty() &&
         std::atomic_ref<uint8_t>(block->ChannelList.Len).load(std::memory_order_acquire) == 0;
}

// A library process that met a hold it took for abandoned (10 s) zeroes the
// whole block, our list included. The list is written again under the
// semaphore, which that process holds while it zeroes, so the rewrite comes
// after the zero fill and never under it.
void RestoreChannelList(SharedBlock* block, HANDLE semaphore) {
  if (!ChannelListGone(block)) return;
  if (WaitForSingleObject(semaphore, RewriteLockMs) != WAIT_OBJECT_0) return;  // again on the next round
  const bool gone = ChannelListGone(block);
  if (gone) WriteChannelList(block);
  ReleaseSemaphore(semaphore, 1, nullptr);
  if (gone) Log("the shared block was zeroed: channel list written again");
}

// The station's housekeeping thread, until it stops.
void KeepBlockAndFolder(SharedBlock* block, HANDLE semaphore) {
  long sinceSweep = FolderSweepMs;
  do {
    RestoreChannelList(block, semaphore);
    sinceSweep += BlockCheckMs;
    if (sinceSweep >= FolderSweepMs) {
      sinceSweep = 0;
      if (const size_t n = RemoveStaleBmpFiles(OutFolder, std::chrono::seconds(Opt.BmpMaxAgeSeconds)))
        Log("removed " + std::to_string(n) + " chromatogram file(s) that no request took within " +
            std::to_string(Opt.BmpMaxAgeSeconds) + " s");
    }
  } while (SleepUnlessStopping(BlockCheckMs));
}

// --- Start-up and shut-down ----------------------------------------------------

#ifdef _WIN32
HANDLE StopEvent = nullptr;
BOOL WINAPI StopOnConsoleEvent(DWORD) {
  SetEvent(StopEvent);
  return TRUE;
}
#endif

bool WriteReadyFile() {
  const std::string temp = Opt.ReadyFile + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "w");
  if (!f) return false;
  std::fprintf(f, "%d\n", static_cast<int>(getpid()));
  if (std::fclose(f) != 0) return false;
  return std::rename(temp.c_str(), Opt.ReadyFile.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  ParseCommandLine(argc, argv);

#ifdef _WIN32
  StopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(StopOnConsoleEvent, TRUE);
#else
  // Every thread started from here on inherits this mask; main takes the
  // signals with sigwait.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
#endif

  std::error_code ec;
  std::filesystem::create_directories(Opt.OutDir, ec);
  OutFolder = std::filesystem::absolute(Opt.OutDir, ec).lexically_normal().string();
  while (OutFolder.size() > 1 && OutFolder.back() == '/') OutFolder.pop_back();
  if (!std::filesystem::is_directory(OutFolder, ec)) {
    Log("cannot create the output folder " + Opt.OutDir);
    return 1;
  }
  Runs.assign(Opt.Channels.size(), ChannelRun{});

  // The block first, then its semaphore: a library request in between finds
  // no semaphore and zeroes the block, which holds nothing of ours yet.
  HANDLE mapping =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, SharedBlockSize, SharedBlockName);
  if (!mapping) {
    Log("cannot create the shared block, error " + std::to_string(GetLastError()));
    return 1;
  }
  auto* block = static_cast<SharedBlock*>(MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, SharedBlockSize));
  HANDLE semaphore = block ? CreateSemaphoreA(nullptr, 1, 1, SharedBlockSemaphoreName) : nullptr;
  if (!semaphore) {
    Log("cannot open the shared block or its semaphore, error " + std::to_string(GetLastError()));
    return 1;
  }
  Block = block;
  WriteChannelList(block);

  bool holding = false;
  if (Opt.HoldSemaphoreSeconds >= 0) {
    holding = WaitForSingleObject(semaphore, 10000) == WAIT_OBJECT_0;
    Log(holding ? "holding the semaphore for " + std::to_string(Opt.HoldSemaphoreSeconds) + " s"
                : "could not take the semaphore to hold it");
  }

  std::promise<bool> windowReady;
  std::thread windowThread(RunWindow, std::ref(windowReady));
  bool serving = windowReady.get_future().get();

  std::vector<HANDLE> instances;
  const std::string pipeName = std::string(PipePathPrefix) + HostPipeName;
  for (int i = 0; serving && i < PipeInstances; ++i) {
    HANDLE h = CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_DUPLEX,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                512, 512, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      Log("cannot serve the pipe " + pipeName + ", error " + std::to_string(GetLastError()));
      serving = false;
      break;
    }
    instances.push_back(h);
  }
  std::vector<std::thread> threads;
  if (serving)
    for (HANDLE h : instances) threads.emplace_back(ServeInstance, h);

  std::thread keeper(KeepBlockAndFolder, block, semaphore);

  std::thread releaser;
  if (holding)
    releaser = std::thread([semaphore] {
      SleepUnlessStopping(Opt.HoldSemaphoreSeconds * 1000);
      LONG before = 0;
      if (ReleaseSemaphore(semaphore, 1, &before))
        Log("released the semaphore");
      else
        Log("released the semaphore: it was free already, error " + std::to_string(GetLastError()));
    });

  if (serving) {
    if (!Opt.ReadyFile.empty() && !WriteReadyFile()) Log("cannot write the ready file " + Opt.ReadyFile);
    Log("serving " + std::to_string(Opt.Channels.size()) + " channels, pictures in " + OutFolder);
#ifdef _WIN32
    WaitForSingleObject(StopEvent, INFINITE);
    Log("stopping on a console event");
#else
    int sig = 0;
    sigwait(&stopSignals, &sig);
    Log(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
#endif
  }

  {
    std::lock_guard<std::mutex> g(StopMutex);
    Stopping = true;
  }
  StopSignal.notify_all();
  if (StationWindow) PostMessageA(StationWindow, WM_CLOSE, 0, 0);
  windowThread.join();
  for (HANDLE h : instances) CancelNamedPipeWait(h);
  for (std::thread& t : threads) t.join();
  if (releaser.joinable()) releaser.join();
  keeper.join();
  for (HANDLE h : instances) CloseHandle(h);
  UnmapViewOfFile(block);
  CloseHandle(mapping);
  CloseHandle(semaphore);
  return serving ? 0 : 1;
}
