// svdstation: the stand-in for the SORVEDALE data station program, the peer
// that the web control library talks to. Used by the tests and the demo.
//
//   svdstation [--channels A,B,C] [--out DIR] [--ready-file PATH]
//              [--reply-error TEXT] [--no-reply] [--long-reply N]
//              [--delay-ms N] [--hold-semaphore SECONDS] [--palette8]
//
// While it runs it holds the shared block "SvdSharedMem" and its semaphore
// open (so the library never finds the semaphore missing and zeroes the
// block), keeps its channel names in the block's ChannelList, serves the pipe
// "SORVEDALE" with a pool of instances and handles the broadcast window
// message "SORVEDALE", all through the platform's Windows-shaped calls. Each
// request is "channelupdate " + query on the pipe, or the query alone in a
// message slot on the window path; see AnswerQuery for the replies.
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
#include "common/TextToInt.h"
#include "vcl/System.h"
#include "webcontrol/station/DataStation.h"
#include "webcontrol/station/SvdSharedMemu.h"
#include "win32/winmapping.h"
#include "win32/winpipe.h"
#include "win32/winsync.h"
#include "win32/winuser.h"
#include "win32/wintypes.h"

#ifndef CALLBACK
#define CALLBACK  // the stand-in has one calling convention
#endif

using namespace svdstation;

namespace {

constexpr double UpdateStepMinutes = 1.0;
constexpr int PipeInstances = 40;  // connections served at once; more wait in the backlog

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
               "                  [--palette8]\n",
               why.c_str());
  std::exit(2);
}

long NumberArg(const std::string& opt, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < 0) Usage(opt + " needs a number >= 0, not \"" + text + "\"");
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

// The query's parameters, read the way the library reads its own query:
// blank-separated name=value pieces, double quotes may hold blanks, a piece
// with an empty name ends the reading, the last of a name decides.
struct Query {
  std::optional<int32_t> Channel;
  std::optional<int32_t> Acq;
};

void StripQuotes(std::string& s) {
  if (!s.empty() && s.back() == '"') s.pop_back();
  if (!s.empty() && s.front() == '"') s.erase(0, 1);
}

Query ParseQuery(std::string rest) {
  Query q;
  for (;;) {
    while (!rest.empty() && static_cast<unsigned char>(rest.front()) <= 32) rest.erase(0, 1);
    while (!rest.empty() && static_cast<unsigned char>(rest.back()) <= 32) rest.pop_back();
    if (rest.empty()) break;
    bool quoted = false;
    size_t end = 0;
    while (end < rest.size() && (quoted || rest[end] != ' ')) {
      if (rest[end] == '"') quoted = !quoted;
      ++end;
    }
    const std::string piece = rest.substr(0, end);
    rest = end < rest.size() ? rest.substr(end + 1) : std::string();
    const size_t eq = piece.find('=');
    const std::string name = piece.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
    StripQuotes(value);
    if (name.empty()) break;
    int32_t errorPos = 0;
    const int32_t number = TextToInt(value, errorPos);
    if (name == "channel") {
      q.Channel = number;
    } else if (name == "acq") {
      q.Acq = number;
      if (errorPos != 0) {
        if (value == "start") q.Acq = 1;
        else if (value == "stop") q.Acq = 0;
        else if (value == "update") q.Acq = 2;
      }
    }
    // cmdid and refresh belong to the web client; the station has no use for them.
  }
  return q;
}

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

// One request's reply. The normal replies:
//   no "channel" parameter      "OK" alone: nothing to show, the page still
//                               offers the channel list (the first page)
//   channel outside the list    "ER unknown channel N"
//   acq other than 0, 1, 2      "ER unknown acquisition action N"
//   otherwise                   "OK " + the full path of a new BMP file
Answer AnswerQuery(const std::string& text) {
  if (Opt.DelayMs > 0) SleepUnlessStopping(Opt.DelayMs);
  if (Opt.NoReply) return {std::nullopt, "no reply (--no-reply)"};
  if (Opt.ReplyErrorText) return {std::string(ReplyError) + *Opt.ReplyErrorText, "(--reply-error)"};
  if (Opt.LongReply >= 0) return {LongReply(static_cast<size_t>(Opt.LongReply)), "(--long-reply)"};

  const Query q = ParseQuery(text);
  if (!q.Channel) return {std::string(ReplyOK), "no channel"};
  const int32_t ch = *q.Channel;
  if (ch < 0 || static_cast<size_t>(ch) >= Opt.Channels.size())
    return {std::string(ReplyError) + "unknown channel " + std::to_string(ch), ""};
  if (q.Acq && (*q.Acq < 0 || *q.Acq > 2))
    return {std::string(ReplyError) + "unknown acquisition action " + std::to_string(*q.Acq), ""};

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
  const std::string reply = std::string(ReplyOK) + " " + path;
  if (reply.size() > static_cast<size_t>(ReplyMaxLen)) {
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
    char buf[1024];
    DWORD got = 0;
    if (ReadFile(pipe, buf, sizeof buf, &got, nullptr)) {
      const std::string request(buf, got);
      Answer a;
      const size_t cmdLen = std::strlen(ChannelUpdateCommand);
      if (request.compare(0, cmdLen, ChannelUpdateCommand) == 0) {
        a = AnswerQuery(request.substr(cmdLen));
      } else {
        a.Reply = std::string(ReplyError) + "unknown command";
      }
      // Logged before the reply goes out, so whoever got the reply finds the line.
      LogRequest("pipe", request, a);
      DWORD written = 0;
      if (a.Reply && !WriteFile(pipe, a.Reply->data(), static_cast<DWORD>(a.Reply->size()), &written, nullptr))
        Log("the reply was not delivered, error " + std::to_string(GetLastError()));
    } else if (!Stopping) {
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

#ifdef _WIN32
SharedBlock* Block = nullptr;  // this process's view

// The slot that a sender's lParam names, in this process's view. Windows
// maps every view at a multiple of 64 KiB (its allocation granularity) and
// the block is smaller, so the address's low 16 bits are its offset in the
// block, whatever address the sender's view has (on the systems that use
// this path, every process sees the block at one address anyway). nullptr
// for an address that is not the start of a message slot.
ShortString* SlotOfAddress(LPARAM lParam) {
  const size_t offset = static_cast<size_t>(lParam) & 0xFFFF;
  const size_t first = offsetof(SharedBlock, MsgSlots);
  if (!Block || offset < first || (offset - first) % MsgSlotSize != 0 ||
      (offset - first) / MsgSlotSize >= static_cast<size_t>(MsgSlotCount))
    return nullptr;
  return &Block->MsgSlots[(offset - first) / MsgSlotSize];
}
#else
// The stand-in hands the window procedure the same place in this process's view.
ShortString* SlotOfAddress(LPARAM lParam) { return reinterpret_cast<ShortString*>(lParam); }
#endif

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
    ShortString* slot = SlotOfAddress(lParam);
    if (!slot) {
      Log("window message with an address outside the message slots ignored");
      return 0;
    }
    const std::string request = slot->Str();
    const Answer a = AnswerQuery(request);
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
  block->ChannelList.Assign(Opt.ChannelText);
#ifdef _WIN32
  Block = block;
#endif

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
  for (HANDLE h : instances) CloseHandle(h);
  UnmapViewOfFile(block);
  CloseHandle(mapping);
  CloseHandle(semaphore);
  return serving ? 0 : 1;
}
