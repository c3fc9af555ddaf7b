// Tests of svdstation, the data station stand-in, run as the real program and
// talked to the way the library talks to it: the pipe through CreateFileA /
// WriteFile / ReadFile, the broadcast through SendMessageA, the block through
// TSharedMem and the platform's mapping calls. The clients that wear a
// station down are real processes too: station_probe (idle connections, a
// holder of the block's semaphore that is killed) and the gateway SvdCGI.
//
// The chromatogram checks know two things of the picture: its trace colour
// RGB(0, 64, 192), and that the rows from 40 down belong to the plot (the
// legend above them shows a sample of the trace colour).
#include <gtest/gtest.h>
#ifndef _WIN32
#include <dirent.h>
#include <signal.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "station/StationRequest.h"
#include "support/DroppedPipe.h"
#include "support/TestSupport.h"
#include "webcontrol/station/DataStation.h"
#include "webcontrol/station/SharedMem.h"
#include "webcontrol/station/SvdSharedMemu.h"
#ifndef _WIN32
#include "win32/ipcnamespace.h"
#endif
#include "vcl/SysUtils.h"
#include "win32/winfiles.h"
#include "win32/winmapping.h"
#include "win32/winpipe.h"
#include "win32/winsync.h"
#include "win32/winuser.h"

namespace fs = std::filesystem;

namespace {

using namespace svdtest;

using svdtest::Station;

#ifdef _WIN32
// No signal reaches a Windows program: the test support ends the station
// (and a probe) with TerminateProcess and the exit code 128 + the signal's
// number. The station's own clean stop, on a console event, is checked end
// to end under Wine (scripts/wine-e2e.sh).
constexpr int StopSignal = 15, KillSignal = 9;
constexpr int StoppedCode = 128 + StopSignal;
const std::string ProgramExt = ".exe";
#else
constexpr int StopSignal = SIGTERM, KillSignal = SIGKILL;
constexpr int StoppedCode = 0;
const std::string ProgramExt = "";
#endif
const std::string D(1, PathDelim);
using svdtest::DroppedPipeError;

struct PipeResult {
  DWORD openError = 0;  // 0: opened
  bool readOk = false;
  DWORD readError = 0;
  std::string reply;
};

HANDLE OpenStationPipe() {
  const std::string name = std::string(PipePathPrefix) + HostPipeName;
  return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

PipeResult ReadReply(HANDLE pipe, DWORD capacity) {
  PipeResult r;
  std::string buf(capacity, '\0');
  DWORD got = 0;
  r.readOk = ReadFile(pipe, buf.data(), capacity, &got, nullptr);
  if (r.readOk)
    r.reply = buf.substr(0, got);
  else
    r.readError = GetLastError();
  return r;
}

// One exchange as the library makes it: open, write the request, one read.
PipeResult Exchange(const std::string& query, DWORD capacity = ReplyMaxLen,
                    const std::string& command = ChannelUpdateCommand) {
  HANDLE pipe = OpenStationPipe();
  if (pipe == INVALID_HANDLE_VALUE) {
    PipeResult r;
    r.openError = GetLastError();
    return r;
  }
  const std::string request = command + query;
  DWORD written = 0;
  WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &written, nullptr);
  PipeResult r = ReadReply(pipe, capacity);
  CloseHandle(pipe);
  return r;
}

// The BMP path of an "OK " reply; empty for any other reply.
std::string ReplyPath(const std::string& reply) {
  return reply.compare(0, 3, "OK ") == 0 ? reply.substr(3) : std::string();
}

// A BMP file read the way a strict reader would; Check() tells what is wrong.
struct Bmp {
  std::string bytes;
  int width = 0, height = 0, bpp = 0;
  uint32_t offBits = 0, colors = 0, stride = 0;

  static uint32_t U32(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
  }
  static uint16_t U16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
  }
  explicit Bmp(std::string file) : bytes(std::move(file)) {
    if (bytes.size() < 54) return;
    width = static_cast<int32_t>(U32(bytes, 18));
    height = static_cast<int32_t>(U32(bytes, 22));
    bpp = U16(bytes, 28);
    offBits = U32(bytes, 10);
    colors = U32(bytes, 46);
    stride = static_cast<uint32_t>((width * bpp + 31) / 32 * 4);
  }
  testing::AssertionResult Check(int wantBpp) const {
    if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) return testing::AssertionFailure() << "no BMP header";
    if (U32(bytes, 2) != bytes.size()) return testing::AssertionFailure() << "bfSize " << U32(bytes, 2) << " for " << bytes.size() << " bytes";
    if (U32(bytes, 14) != 40) return testing::AssertionFailure() << "biSize " << U32(bytes, 14);
    if (width != 642 || height != 400) return testing::AssertionFailure() << "size " << width << " x " << height;
    if (U16(bytes, 26) != 1 || bpp != wantBpp || U32(bytes, 30) != 0)
      return testing::AssertionFailure() << "planes/bpp/compression " << U16(bytes, 26) << "/" << bpp << "/" << U32(bytes, 30);
    const uint32_t table = wantBpp == 8 ? (colors ? colors : 256) * 4 : 0;
    if (wantBpp == 8 && (colors == 0 || colors > 256)) return testing::AssertionFailure() << "biClrUsed " << colors;
    if (offBits != 54 + table) return testing::AssertionFailure() << "bfOffBits " << offBits;
    if (U32(bytes, 34) != stride * height) return testing::AssertionFailure() << "biSizeImage " << U32(bytes, 34);
    if (bytes.size() != offBits + stride * height) return testing::AssertionFailure() << "file size " << bytes.size();
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (wantBpp == 8 && static_cast<uint8_t>(bytes[offBits + y * stride + x]) >= colors)
          return testing::AssertionFailure() << "pixel outside the colour table at " << x << "," << y;
    return testing::AssertionSuccess();
  }
  // R, G, B of the pixel at x, with y counted from the top.
  std::array<int, 3> Rgb(int x, int yTop) const {
    const size_t row = offBits + static_cast<size_t>(height - 1 - yTop) * stride;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    if (bpp == 8) p += 54 + 4 * p[row + x];
    else p += row + 3 * x;
    return {p[2], p[1], p[0]};
  }
  // The rightmost plot column holding the trace colour; -1 when none does.
  int TraceRight() const {
    for (int x = width - 1; x >= 0; --x)
      for (int y = 40; y < height; ++y)
        if (Rgb(x, y) == std::array<int, 3>{0, 64, 192}) return x;
    return -1;
  }
};

// The peak count of the newest log line that has one.
int LoggedPeaks(const std::string& log) {
  int peaks = -1;
  static const std::regex re(", (\\d+) peaks\\]");
  for (std::sregex_iterator it(log.begin(), log.end(), re), end; it != end; ++it) peaks = std::stoi((*it)[1]);
  return peaks;
}

// The block as the library's own opening finds it: if the station did not
// hold the semaphore, this opening would zero the block.
std::string ChannelListSeenByLibrary() {
  TSharedMem mem(nullptr);
  mem.ChangeMemSize(SharedBlockSize);
  mem.ChangeMemName(SharedBlockName);
  mem.ChangeActive(true);
  auto* block = static_cast<SharedBlock*>(mem.Memory());
  return block ? block->ChannelList.Str() : "<no view>";
}

TEST(Station, KeepsItsChannelListInTheBlockAndTheSemaphoreFree) {
  struct Case {
    std::vector<std::string> args;
    const char* list;
  } cases[] = {
      {{}, "Channel 1,Channel 2,Channel 3"},
      {{"--channels", "UV 254,RI"}, "UV 254,RI"},
      {{"--channels", ""}, ""},
  };
  for (const auto& c : cases) {
    Station st(c.args);
    ASSERT_TRUE(st.Ready()) << st.Log();
    EXPECT_EQ(ChannelListSeenByLibrary(), c.list);
    EXPECT_EQ(ChannelListSeenByLibrary(), c.list) << "a second opener must find the list too";
    HANDLE sem = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, SharedBlockSemaphoreName);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0) << "the station must leave its semaphore free";
    ReleaseSemaphore(sem, 1, nullptr);
    CloseHandle(sem);
    EXPECT_EQ(st.Stop(), StoppedCode);
  }
}

TEST(Station, RepliesWithTheFullPathOfACompleteBmpFile) {
  struct Case {
    std::vector<std::string> args;
    std::string folder;
    int bpp;
  } cases[] = {
      {{}, TestDir() + D + "station-out", 24},
      {{"--out", "pics" + D + "deep", "--palette8"}, TestDir() + D + "pics" + D + "deep", 8},
  };
  for (const auto& c : cases) {
    Station st(c.args);
    ASSERT_TRUE(st.Ready()) << st.Log();
    const PipeResult r = Exchange("cmdid=3 channel=1 acq=1 refresh=20");
    ASSERT_EQ(r.openError, 0u);
    const std::string path = ReplyPath(r.reply);
    ASSERT_FALSE(path.empty()) << r.reply;
    EXPECT_EQ(path.rfind(c.folder + D, 0), 0u) << path;
    ASSERT_TRUE(FileExists(path)) << path;
    EXPECT_TRUE(Bmp(ReadFile(path)).Check(c.bpp)) << path;
    EXPECT_EQ(st.Log().find(".chrom_tmp"), std::string::npos);
    EXPECT_EQ(st.Stop(), StoppedCode);
  }
}

TEST(Station, KeepsEachChannelsRunAcrossRequests) {
  Station st({});
  ASSERT_TRUE(st.Ready()) << st.Log();
  struct Step {
    const char* query;
    const char* change;  // "=" same trace as before, ">" longer, "0" only the start column, "-" no trace
  } steps[] = {
      {"channel=0 acq=update", "-"},  // never started: idle, no trace
      {"channel=0 acq=start", "0"},
      {"channel=0 acq=update", ">"},
      {"channel=0 acq=2", ">"},
      {"channel=0", "="},             // no action: shows the run as it is
      {"channel=2 acq=start", "0"},   // another channel has its own run
      {"channel=0 acq=update", ">"},
      {"channel=0 acq=stop", "="},
      {"channel=0 acq=update", "="},  // stopped: the run no longer grows
      {"channel=0 acq=start", "0"},
  };
  int lastRight = -2, lastPeaks = -1, startColumn = -1;
  std::set<std::string> paths;
  std::vector<std::string> firstRun;  // the files of channel 0's first start and update
  for (const auto& s : steps) {
    SCOPED_TRACE(s.query);
    const std::string path = ReplyPath(Exchange(s.query).reply);
    ASSERT_TRUE(FileExists(path)) << path;
    EXPECT_TRUE(paths.insert(path).second) << "every reply names a new file";
    const Bmp bmp(ReadFile(path));
    ASSERT_TRUE(bmp.Check(24));
    const int right = bmp.TraceRight(), peaks = LoggedPeaks(st.Log());
    const std::string change = s.change;
    if (change == "-") {
      EXPECT_EQ(right, -1);
    } else if (change == "0") {
      if (startColumn < 0) startColumn = right;
      EXPECT_EQ(right, startColumn);
      EXPECT_EQ(peaks, 0);
    } else if (change == ">") {
      EXPECT_GT(right, lastRight);
      EXPECT_GT(peaks, 0);
      EXPECT_GE(peaks, lastPeaks);
    } else {
      EXPECT_EQ(right, lastRight);
      EXPECT_EQ(peaks, lastPeaks);
    }
    if (std::string(s.query).rfind("channel=0", 0) == 0) {
      lastRight = right;
      lastPeaks = peaks;
      if (firstRun.size() < 2 && change != "-") firstRun.push_back(ReadFile(path));
    }
  }
  // A fresh run of the same channel draws the same pictures, byte for byte,
  // and another channel's picture differs.
  const std::string again = ReadFile(ReplyPath(Exchange("channel=0 acq=update").reply));
  ASSERT_EQ(firstRun.size(), 2u);
  EXPECT_TRUE(again == firstRun[1]);
  Exchange("channel=1 acq=start");
  EXPECT_FALSE(ReadFile(ReplyPath(Exchange("channel=1 acq=update").reply)) == firstRun[1]);
  // Four more minutes bring more peaks.
  const int peaksAfterOneMinute = LoggedPeaks(st.Log());
  for (int i = 0; i < 4; ++i) Exchange("channel=1 acq=update");
  EXPECT_GT(LoggedPeaks(st.Log()), peaksAfterOneMinute);
  EXPECT_EQ(st.Stop(), StoppedCode);
}

TEST(Station, RepliesErrorsAndTheBareOK) {
  Station st({});
  ASSERT_TRUE(st.Ready()) << st.Log();
  struct Case {
    const char* query;
    const char* reply;
  } cases[] = {
      {"channel=3 acq=1", "ER unknown channel 3"},
      {"channel=-1", "ER unknown channel -1"},
      {"channel=$10", "ER unknown channel 16"},
      {"channel=0 acq=7", "ER unknown acquisition action 7"},
      {"", "OK"},  // the first page: no channel chosen yet
      {"acq=start cmdid=0", "OK"},
      {"=1 channel=1", "OK"},  // an empty name ends the query, as in the library
  };
  for (const auto& c : cases) EXPECT_EQ(Exchange(c.query).reply, c.reply) << c.query;
  EXPECT_EQ(Exchange("channel=1", ReplyMaxLen, "status ").reply, "ER unknown command");
  EXPECT_EQ(Exchange("channel=\"2\" acq=\"start\"").reply.substr(0, 3), "OK ");
  EXPECT_EQ(st.Stop(), StoppedCode);

  Station empty({"--channels", ""});
  ASSERT_TRUE(empty.Ready()) << empty.Log();
  EXPECT_EQ(Exchange("channel=0 acq=1").reply, "ER unknown channel 0");
}

TEST(Station, TestOptionsShapeTheReply) {
  {
    Station st({"--reply-error", "no detector"});
    ASSERT_TRUE(st.Ready()) << st.Log();
    EXPECT_EQ(Exchange("channel=0 acq=1").reply, "ER no detector");
  }
  {
    Station st({"--no-reply"});
    ASSERT_TRUE(st.Ready()) << st.Log();
    const PipeResult r = Exchange("channel=0 acq=1");
    EXPECT_FALSE(r.readOk);
    EXPECT_EQ(r.readError, DroppedPipeError);
  }
  {
    Station st({"--long-reply", "300"});
    ASSERT_TRUE(st.Ready()) << st.Log();
    std::string want = "ER ";
    for (int i = 3; i < 300; ++i) want.push_back(static_cast<char>('0' + i % 10));
    EXPECT_EQ(Exchange("channel=0", 1000).reply, want);
    EXPECT_EQ(Exchange("channel=0", ReplyMaxLen).reply, want.substr(0, 255)) << "one read takes at most 255 bytes";
  }
  {
    Station st({"--long-reply", "0"});
    ASSERT_TRUE(st.Ready()) << st.Log();
    const PipeResult r = Exchange("channel=0");
    EXPECT_TRUE(r.readOk);
    EXPECT_EQ(r.reply, "");
  }
  {
    Station st({"--delay-ms", "300"});
    ASSERT_TRUE(st.Ready()) << st.Log();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Exchange("channel=0 acq=1").reply.substr(0, 3), "OK ");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  }
  {
    // Held from before the ready file until the time is up, then free.
    Station st({"--hold-semaphore", "3"});
    ASSERT_TRUE(st.Ready()) << st.Log();
    HANDLE sem = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, SharedBlockSemaphoreName);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
    EXPECT_EQ(Exchange("channel=0 acq=1").reply.substr(0, 3), "OK ") << "requests are served meanwhile";
    EXPECT_EQ(WaitForSingleObject(sem, 10000), WAIT_OBJECT_0);
    ReleaseSemaphore(sem, 1, nullptr);
    CloseHandle(sem);
    EXPECT_EQ(st.Stop(), StoppedCode);
  }
  {
    Station st({"--delay-ms", "x"}, false);
    EXPECT_FALSE(st.Ready());
    EXPECT_EQ(st.Process().Wait(), 2);
  }
}

TEST(Station, Answers32ConnectionsAtOnce) {
  Station st({});
  ASSERT_TRUE(st.Ready()) << st.Log();
  constexpr int N = 32;
  std::vector<HANDLE> pipes;
  for (int i = 0; i < N; ++i) {
    pipes.push_back(OpenStationPipe());
    ASSERT_NE(pipes.back(), INVALID_HANDLE_VALUE) << "connection " << i << ", error " << GetLastError();
  }
  // All 32 are connected before the first request goes out.
  for (int i = 0; i < N; ++i) {
    const std::string request = std::string(ChannelUpdateCommand) + "channel=" + std::to_string(i % 3) + " acq=start";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(pipes[i], request.data(), static_cast<DWORD>(request.size()), &written, nullptr));
  }
  std::set<std::string> paths;
  for (HANDLE p : pipes) {
    const std::string path = ReplyPath(ReadReply(p, ReplyMaxLen).reply);
    EXPECT_TRUE(FileExists(path)) << path;
    paths.insert(path);
    CloseHandle(p);
  }
  EXPECT_EQ(paths.size(), static_cast<size_t>(N));
  EXPECT_EQ(st.Stop(), StoppedCode);
}

TEST(Station, AnswersTheBroadcastInTheMessageSlot) {
  Station st({"--channels", "A,B,C"});
  ASSERT_TRUE(st.Ready()) << st.Log();
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, SharedBlockSize, SharedBlockName);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto* block = static_cast<SharedBlock*>(MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, SharedBlockSize));
  ASSERT_NE(block, nullptr);
  const UINT msg = RegisterWindowMessageA(HostWindowMessageName);
  ASSERT_NE(msg, 0u);

  MsgSlot* slot = &block->MsgSlots[19];
  slot->Assign("cmdid=1 channel=2 acq=start");
  SendMessageA(HWND_BROADCAST, msg, MsgChannelUpdate, reinterpret_cast<LPARAM>(slot));
  const std::string path = ReplyPath(slot->Str());
  ASSERT_TRUE(FileExists(path)) << slot->Str() << "\n" << st.Log();
  EXPECT_TRUE(Bmp(ReadFile(path)).Check(24));
  EXPECT_EQ(block->ChannelList.Str(), "A,B,C");

  slot = &block->MsgSlots[0];
  slot->Assign("channel=9");
  SendMessageA(HWND_BROADCAST, msg, MsgChannelUpdate, reinterpret_cast<LPARAM>(slot));
  EXPECT_EQ(slot->Str(), "ER unknown channel 9");

  slot->Assign("channel=1");
  SendMessageA(HWND_BROADCAST, msg, 7, reinterpret_cast<LPARAM>(slot));
  EXPECT_EQ(slot->Str(), "channel=1") << "only wParam 8004 is a request";

  UnmapViewOfFile(block);
  CloseHandle(mapping);
  EXPECT_EQ(st.Stop(), StoppedCode);

  // With --no-reply the slot keeps the request.
  Station silent({"--no-reply"});
  ASSERT_TRUE(silent.Ready()) << silent.Log();
  mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, SharedBlockSize, SharedBlockName);
  block = static_cast<SharedBlock*>(MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, SharedBlockSize));
  ASSERT_NE(block, nullptr);
  block->MsgSlots[3].Assign("channel=0 acq=1");
  SendMessageA(HWND_BROADCAST, msg, MsgChannelUpdate, reinterpret_cast<LPARAM>(&block->MsgSlots[3]));
  EXPECT_EQ(block->MsgSlots[3].Str(), "channel=0 acq=1");
  UnmapViewOfFile(block);
  CloseHandle(mapping);
}

#ifndef _WIN32  // the stand-in's IPC namespace, and POSIX signals
// The named objects (mappings, semaphores, pipes, windows) left in this
// test's IPC namespace; the folder itself goes with its last object.
std::vector<std::string> NamedObjectsLeft() {
  std::vector<std::string> left;
  const std::string dir = ipc::NamespacePath();
  DIR* d = opendir(dir.c_str());
  if (!d) return errno == ENOENT ? left : std::vector<std::string>{"<cannot list " + dir + ">"};
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    for (const char* kind : {"map.", "sem.", "pipe.", "wnd."})
      if (name.rfind(kind, 0) == 0) left.push_back(name);
  }
  closedir(d);
  return left;
}

TEST(Station, StopsCleanlyOnSigtermAndSigint) {
  for (int sig : {SIGTERM, SIGINT}) {
    Station st({});
    ASSERT_TRUE(st.Ready()) << st.Log();
    EXPECT_FALSE(NamedObjectsLeft().empty());
    HANDLE idle = OpenStationPipe();  // a client that never sends its request
    ASSERT_NE(idle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Exchange("channel=0 acq=1").reply.substr(0, 3), "OK ");
    EXPECT_EQ(st.Stop(sig), 0) << st.Log();
    CloseHandle(idle);
    EXPECT_EQ(NamedObjectsLeft(), std::vector<std::string>{}) << "signal " << sig;
  }
}
#endif

TEST(StationRequest, ReadsTheParametersAndTheReplyWithoutAStation) {
  using svdstation::ReadPipeRequest;
  constexpr std::nullopt_t none = std::nullopt;
  struct Case {
    std::string bytes;
    std::optional<int32_t> channel, acq, cmdid, refresh;
    std::optional<std::string> reply;  // none: the chromatogram is drawn
  } cases[] = {
      {"channelupdate cmdid=3 channel=1 acq=1 refresh=20", 1, 1, 3, 20, none},
      {"channelupdate   acq=stop channel=2 acq=update  ", 2, 2, none, none, none},  // the last of a name decides
      {"channelupdate channel=\"2\" acq=\"start\"", 2, 1, none, none, none},
      {"channelupdate note=\"a b\" channel=0", 0, none, none, none, none},  // quotes hold blanks
      {"channelupdate channel=$10", 16, none, none, none, "ER unknown channel 16"},
      {"channelupdate channel=-1", -1, none, none, none, "ER unknown channel -1"},
      {"channelupdate channel=0 acq=7", 0, 7, none, none, "ER unknown acquisition action 7"},
      {"channelupdate cmdid=x refresh=$1F", none, none, 0, 31, "OK"},
      {"channelupdate =1 channel=1", none, none, none, none, "OK"},  // an empty name ends the query
      {"channelupdate ", none, none, none, none, "OK"},
      {"channelupdate", none, none, none, none, "ER unknown command"},
      {"status channel=1", none, none, none, none, "ER unknown command"},
      {"", none, none, none, none, "ER unknown command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const svdstation::StationRequest r = ReadPipeRequest(c.bytes, 3);
    EXPECT_EQ(r.Query.Channel, c.channel);
    EXPECT_EQ(r.Query.Acq, c.acq);
    EXPECT_EQ(r.Query.CmdId, c.cmdid);
    EXPECT_EQ(r.Query.Refresh, c.refresh);
    EXPECT_EQ(r.Reply, c.reply);
  }
  EXPECT_EQ(svdstation::ReadSlotRequest("channel=2", 3).Reply, none) << "a slot holds the query alone";
  EXPECT_EQ(svdstation::ReadSlotRequest("channel=2", 2).Reply, "ER unknown channel 2");
  // The library reads 255 bytes of a reply: a longer one would lose the path's end.
  const std::string fits(252, 'p');
  EXPECT_EQ(svdstation::ChromatogramReply(fits), "OK " + fits);
  EXPECT_EQ(svdstation::ChromatogramReply(fits + "p"), none);
}

// The station's block as a sender maps it, for window messages.
struct BlockView {
  HANDLE mapping = nullptr;
  SharedBlock* block = nullptr;
  explicit BlockView(const char* name = SharedBlockName) {
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, SharedBlockSize, name);
    if (mapping) block = static_cast<SharedBlock*>(MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, SharedBlockSize));
  }
  ~BlockView() {
    if (block) UnmapViewOfFile(block);
    if (mapping) CloseHandle(mapping);
  }
  std::string Bytes() const { return std::string(reinterpret_cast<const char*>(block), SharedBlockSize); }
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Station, RefusesAWindowMessageThatNamesNoSlotOfItsBlock) {
  Station st({"--channels", "A,B,C"});
  ASSERT_TRUE(st.Ready()) << st.Log();
  BlockView view, other("NotTheBlock");
  ASSERT_NE(view.block, nullptr);
  ASSERT_NE(other.block, nullptr);
  const UINT msg = RegisterWindowMessageA(HostWindowMessageName);
  ASSERT_NE(msg, 0u);

  // Each place holds a query, as if it were a slot, and must be left alone.
  const std::string query = "channel=0 acq=1";
  ShortString own = ToShortString(query);
  other.block->MsgSlots[0].Assign(query);
  char* const base = reinterpret_cast<char*>(view.block);
  reinterpret_cast<ShortString*>(base + 12 + 256 * 2 + 1)->Assign(query);
  const struct Case {
    const char* what;
    LPARAM address;
  } cases[] = {
      // In a view of a named mapping: these reach the station as places of its own view.
#ifndef _WIN32  // there the station knows an address only by its offset in a view (see SlotAt)
      {"a slot of another mapping", reinterpret_cast<LPARAM>(&other.block->MsgSlots[0])},
#endif
      {"inside a slot", reinterpret_cast<LPARAM>(base + 12 + 256 * 2 + 1)},
      {"the block's start", reinterpret_cast<LPARAM>(base)},
      {"the channel list", reinterpret_cast<LPARAM>(&view.block->ChannelList)},
      {"the last byte of the block", reinterpret_cast<LPARAM>(base + SharedBlockSize - 1)},
      // Not in any mapping: only the sender's address.
      {"the end of the block", reinterpret_cast<LPARAM>(base + SharedBlockSize)},
#ifndef _WIN32  // any offset, a slot's too
      {"the sender's own memory", reinterpret_cast<LPARAM>(&own)},
#endif
      {"a low address", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string blockBefore = view.Bytes(), otherBefore = other.Bytes();
    SendMessageA(HWND_BROADCAST, msg, MsgChannelUpdate, c.address);
    EXPECT_TRUE(view.Bytes() == blockBefore) << "the block changed";
    EXPECT_TRUE(other.Bytes() == otherBefore) << "the other mapping changed";
    EXPECT_EQ(own.Str(), query);
  }
  EXPECT_EQ(Count(st.Log(), "window message refused"), std::size(cases)) << st.Log();

  // Still up, and answering on both transports.
  MsgSlot* slot = &view.block->MsgSlots[5];
  slot->Assign("channel=2 acq=start");
  SendMessageA(HWND_BROADCAST, msg, MsgChannelUpdate, reinterpret_cast<LPARAM>(slot));
  EXPECT_TRUE(FileExists(ReplyPath(slot->Str()))) << slot->Str() << "\n" << st.Log();
  EXPECT_TRUE(FileExists(ReplyPath(Exchange("channel=1 acq=start").reply))) << st.Log();
  EXPECT_EQ(st.Stop(), StoppedCode);
}

TEST(Station, ClosesConnectionsThatSendNoRequestSoOthersAreServed) {
  Station st({});
  ASSERT_TRUE(st.Ready()) << st.Log();
  // As many idle connections as the station has instances, held by a second process.
  const std::string ready = TestDir() + "/idle.ready";
  Child::Options o;
  o.captureStderr = true;
  Child idle(STATION_PROBE, {"idle-pipes", ready, "40"}, o);
  ASSERT_TRUE(WaitFor([&] { return FileExists(ready) || !idle.Running(); })) << idle.Stderr();
  ASSERT_TRUE(FileExists(ready)) << idle.Stderr();
#ifdef _WIN32
  // Windows' pipe has no backlog: while every instance is held, a client is
  // refused at once (pipe busy). The station closes the idle connections
  // and is served again while their client still holds them.
  ASSERT_TRUE(WaitFor([&] { return Count(st.Log(), "sent no request within 2000 ms") == 40u; }, 30000))
      << st.Log();
#endif

  auto answer = std::async(std::launch::async, [] { return Exchange("channel=0 acq=1"); });
  const bool answered = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!answered) st.Process().Signal(KillSignal);  // ends the read that waits for it
  const PipeResult r = answer.get();
  ASSERT_TRUE(answered) << "no answer while 40 idle connections were open\n" << st.Log();
  EXPECT_TRUE(FileExists(ReplyPath(r.reply))) << r.reply;
  EXPECT_TRUE(idle.Running()) << "the idle client still holds its connections";

#ifdef _WIN32
  WriteFile(ready + ".stop", "");  // what the probe waits for there
#else
  idle.Signal(SIGTERM);
#endif
  EXPECT_EQ(idle.Wait(), 0) << idle.Stderr();
  EXPECT_EQ(idle.Stdout(), "closed 40 of 40\n") << "the station closes them, not the client";
  EXPECT_EQ(Count(st.Log(), "sent no request within 2000 ms"), 40u) << st.Log();
  EXPECT_EQ(st.Stop(), StoppedCode);

  // The time is an option.
  Station quick({"--idle-close-ms", "300"});
  ASSERT_TRUE(quick.Ready()) << quick.Log();
  HANDLE pipe = OpenStationPipe();
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(WaitFor([&] {
    DWORD available = 0;
    return !PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && GetLastError() == DroppedPipeError;
  }));
  CloseHandle(pipe);
  EXPECT_EQ(Count(quick.Log(), "sent no request within 300 ms"), 1u) << quick.Log();
}

// The station's chromatogram files in `folder`.
std::set<std::string> ChromatogramFiles(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("chrom_", 0) == 0 || name.rfind(".chrom_tmp_", 0) == 0) names.insert(name);
  }
  return names;
}

// Sets the modification time of a file or folder to an hour ago.
void MakeAnHourOld(const std::string& path) {
#ifdef _WIN32
  // mingw's last_write_time opens no folder: the system's call with the
  // flag that lets a folder be opened.
  if (fs::is_directory(path)) {
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{};
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    t.QuadPart -= 3600ull * 10000000ull;  // in 100 ns
    const FILETIME old{t.LowPart, t.HighPart};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &old)) << path;
    CloseHandle(h);
    return;
  }
#endif
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

TEST(Station, RemovesOnlyItsOwnChromatogramsThatNoRequestTook) {
  const std::string out = TestDir() + "/station-out";
  {
    Station st({});
    ASSERT_TRUE(st.Ready()) << st.Log();
    const std::string untaken = ReplyPath(Exchange("channel=0 acq=1").reply);
    const std::string fresh = ReplyPath(Exchange("channel=1 acq=1").reply);
    ASSERT_TRUE(FileExists(untaken) && FileExists(fresh));
    // An hour old: the file of a request that never took it, what a station
    // killed while writing leaves, and things that are not the station's.
    const std::string leftover = out + "/.chrom_tmp_999_1";
    WriteFile(leftover, "BM");
    WriteFile(TestDir() + "/elsewhere.bmp", "BM");
    fs::create_directory(out + "/chrom_0_900.bmp");
#ifndef _WIN32  // links need a privilege there
    fs::create_symlink(TestDir() + "/elsewhere.bmp", out + "/chrom_0_901.bmp");
#endif
    const std::vector<std::string> kept = {"notes.txt", "chrom_0_1.png", "chrom_0_1.bmp.keep", "chrom_x_1.bmp",
                                           "chrom_0_.bmp", "chrom__1.bmp", ".chrom_tmp_1"};
    for (const auto& name : kept) WriteFile(out + "/" + name, "BM");
    for (const auto& name : kept) MakeAnHourOld(out + "/" + name);
    for (const auto& path : {untaken, leftover, TestDir() + "/elsewhere.bmp", out + "/chrom_0_900.bmp"})
      MakeAnHourOld(path);

    EXPECT_TRUE(WaitFor([&] { return !FileExists(untaken) && !FileExists(leftover); }, 15000)) << st.Log();
    EXPECT_TRUE(FileExists(fresh)) << "a minute has not passed: a request may still convert it";
    for (const auto& name : kept) EXPECT_TRUE(FileExists(out + "/" + name)) << name;
    EXPECT_TRUE(fs::is_directory(out + "/chrom_0_900.bmp"));
#ifndef _WIN32
    EXPECT_TRUE(fs::is_symlink(out + "/chrom_0_901.bmp"));
#endif
    EXPECT_TRUE(FileExists(TestDir() + "/elsewhere.bmp"));
    EXPECT_EQ(st.Stop(), StoppedCode);
  }
  {
    // With a short age the folder empties of what nobody took.
    fs::remove_all(out);
    Station st({"--bmp-max-age-s", "1"});
    ASSERT_TRUE(st.Ready()) << st.Log();
    for (int i = 0; i < 30; ++i) ASSERT_EQ(Exchange("channel=" + std::to_string(i % 3) + " acq=2").reply.substr(0, 3), "OK ");
    EXPECT_TRUE(WaitFor([&] { return ChromatogramFiles(out).empty(); }, 15000)) << st.Log();
    EXPECT_EQ(st.Stop(), StoppedCode);
  }
}

// ---- After a gateway that died holding the block's semaphore -----------------

bool GatewayBuilt() {
  return FileExists(BuildDir() + "/SvdCGI" + ProgramExt) && FileExists(BuildDir() + "/SvdWeb" + LibExt);
}

// The page of one request through the real gateway and library, as the web
// server runs them: CGI variables only, settings in the test's folder.
std::string GatewayPage(const std::string& query) {
  Child::Options o;
  o.clearEnv = true;
  o.env = {{"REMOTE_ADDR", "127.0.0.1"}, {"QUERY_STRING", query}, {"SERVER_PROTOCOL", "HTTP/1.1"}};
#ifndef _WIN32
  o.env["SVD_IPC_NAMESPACE"] = ipc::NamespaceName();
#endif
  const RunResult r = Run(BuildDir() + "/SvdCGI", {}, o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

TEST(Station, WritesItsChannelListAgainAfterABrokenHold) {
  if (!GatewayBuilt()) GTEST_SKIP() << "SvdCGI or SvdWeb" << LibExt << " not built";
  WriteFile("SvdCGI.INI", "[Env]\r\nSvdWebDLLDir=" + BuildDir() + "/\r\n");
  WriteFile("SvdWeb.INI", "[TWebClients]\r\nHtmlRootDir=" + TestDir() + D + "htdocs" + D + "\r\nSvdSubDir=Svd\r\n");
  fs::create_directories("htdocs/Svd");
  const std::string out = TestDir() + "/station-out";
  auto hasChannels = [](const std::string& page) {
    return page.find(">UV 254</option>") != std::string::npos && page.find(">RI</option>") != std::string::npos &&
           page.find("<img src=") != std::string::npos;
  };

  Station st({"--channels", "UV 254,RI"});
  ASSERT_TRUE(st.Ready()) << st.Log();
  ASSERT_TRUE(hasChannels(GatewayPage("cmdid=1&channel=1&acq=1"))) << st.Log();

  // A gateway process killed while it holds the semaphore.
  const std::string ready = TestDir() + "/holder.ready";
  Child holder(STATION_PROBE, {"hold-semaphore", ready});
  ASSERT_TRUE(WaitFor([&] { return FileExists(ready) || !holder.Running(); }));
  ASSERT_TRUE(FileExists(ready));
  holder.Signal(KillSignal);
  EXPECT_EQ(holder.Wait(), 128 + KillSignal);

  // The next request waits the hold out, breaks it and zeroes the block.
  GatewayPage("cmdid=2&channel=1&acq=2");
  EXPECT_TRUE(WaitFor([] { return ChannelListSeenByLibrary() == "UV 254,RI"; }, 10000)) << st.Log();
  const size_t leftBefore = ChromatogramFiles(out).size();
  const std::string page = GatewayPage("cmdid=3&channel=1&acq=2");
  EXPECT_TRUE(hasChannels(page)) << page;
  EXPECT_EQ(ChromatogramFiles(out).size(), leftBefore) << "the page took its chromatogram";
  EXPECT_EQ(Count(st.Log(), "channel list written again"), 1u) << st.Log();
  EXPECT_EQ(st.Stop(), StoppedCode);
}

}  // namespace
