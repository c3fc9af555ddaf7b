// Registered window messages and the broadcast of a sent message to a window
// of another process, with an lParam that points into a named mapping; and
// the operating system version that picks the transport.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "IpcTestUtil.h"
#include "vcl/System.h"
#include "win32/windows.h"

namespace {

using ipctest::HelperProcess;
using ipctest::NamespaceObjects;
using Objects = std::vector<std::string>;

UINT RegisterIn(const std::string& name) {
  svdtest::RunResult r = svdtest::Run(IPC_HELPER, {"register", name});
  return static_cast<UINT>(std::strtoul(r.out.c_str(), nullptr, 10));
}

TEST(IpcWindowMessage, SameNumberAcrossProcessesAndLetterCase) {
  const UINT theirs = RegisterIn("SORVEDALE");
  EXPECT_GE(theirs, 0xC000u);
  EXPECT_LE(theirs, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageA("SORVEDALE"), theirs);
  EXPECT_EQ(RegisterWindowMessageA("sorVedale"), theirs);
  const UINT other = RegisterWindowMessageA("Another Message");
  EXPECT_NE(other, theirs);
  EXPECT_GE(other, 0xC000u);
  EXPECT_EQ(RegisterIn("ANOTHER MESSAGE"), other);
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The library's road on systems that are not NT: the slot's address in our
// view travels to the window of another process, which has no view of the
// mapping yet, and its reply is in our slot when SendMessageA returns.
TEST(IpcWindowMessage, BroadcastReachesWindowOfAnotherProcessThroughMappedView) {
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 5389, "SvdSharedMem");
  ASSERT_NE(mapping, nullptr);
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 5389));
  ASSERT_NE(view, nullptr);
  auto* slot = reinterpret_cast<ShortString*>(view + 12 + 256 * 19);
  slot->Assign("cmdid=3 channel=1");

  HelperProcess station(IPC_HELPER, {"window", "StationWindow", "SORVEDALE"});
  ASSERT_TRUE(station.Ok());
  const UINT msg = RegisterWindowMessageA("SORVEDALE");
  EXPECT_EQ(SendMessageA(HWND_BROADCAST, msg, 8004, reinterpret_cast<LPARAM>(slot)), 0);
  EXPECT_EQ(slot->Str(), "OK cmdid=3 channel=1");
  // Only the slot changed.
  EXPECT_EQ(view[12 + 256 * 18], 0);
  EXPECT_EQ(view[12 + 256 * 19 + 255], 0);

  // Another wParam is ignored by that window: the slot stays.
  SendMessageA(HWND_BROADCAST, msg, 7, reinterpret_cast<LPARAM>(slot));
  EXPECT_EQ(slot->Str(), "OK cmdid=3 channel=1");
  EXPECT_EQ(station.Stop(), 0);
  EXPECT_EQ(NamespaceObjects(), Objects{"map.SvdSharedMem"});
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  EXPECT_EQ(NamespaceObjects(), Objects{});
}

// A window whose process died is skipped, and its socket removed.
TEST(IpcWindowMessage, BroadcastSkipsAndRemovesWindowsOfDeadProcesses) {
  HelperProcess dead(IPC_HELPER, {"window", "StationWindow", "SORVEDALE"});
  ASSERT_TRUE(dead.Ok());
  dead.Kill();
  HelperProcess live(IPC_HELPER, {"window", "StationWindow", "SORVEDALE"});
  ASSERT_TRUE(live.Ok());

  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Slots");
  auto* slot = static_cast<ShortString*>(MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(slot, nullptr);
  slot->Assign("q");
  SendMessageA(HWND_BROADCAST, RegisterWindowMessageA("SORVEDALE"), 8004, reinterpret_cast<LPARAM>(slot));
  EXPECT_EQ(slot->Str(), "OK q");  // answered once, by the live window
  EXPECT_EQ(NamespaceObjects().size(), 2u);  // its window and the mapping
  EXPECT_EQ(live.Stop(), 0);
  UnmapViewOfFile(slot);
  CloseHandle(mapping);
  EXPECT_EQ(NamespaceObjects(), Objects{});
}

LRESULT CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 1) return static_cast<LRESULT>(wParam * 2);
  return DefWindowProcA(window, message, wParam, lParam);
}

// In one process: a window of the calling thread is called directly, one of
// another thread through that thread's GetMessageA, which a posted WM_QUIT ends.
TEST(IpcWindowMessage, WindowsOfThisProcessAndTheMessageLoop) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = CountingProc;
  wc.lpszClassName = "Counting";
  ASSERT_NE(RegisterClassA(&wc), 0);
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);

  HWND own = CreateWindowExA(0, "counting", "own", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(SendMessageA(own, WM_USER + 1, 21, 0), 42);

  HWND other = nullptr;
  std::atomic<bool> created{false};
  int loopResult = -2;
  std::thread pump([&] {
    other = CreateWindowExA(0, "Counting", "other", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    created = true;
    MSG msg;
    while ((loopResult = GetMessageA(&msg, nullptr, 0, 0)) > 0) DispatchMessageA(&msg);
    DestroyWindow(other);
  });
  ASSERT_TRUE(svdtest::WaitFor([&] { return created.load(); }));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(SendMessageA(other, WM_USER + 1, 5, 0), 10);
  EXPECT_FALSE(DestroyWindow(other));  // not this thread's window
  EXPECT_EQ(SendMessageA(HWND_BROADCAST, WM_USER + 1, 1, 0), 0);
  EXPECT_TRUE(PostMessageA(other, WM_QUIT, 0, 0));
  pump.join();
  EXPECT_EQ(loopResult, 0);
  EXPECT_TRUE(DestroyWindow(own));
  EXPECT_FALSE(DestroyWindow(own));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(NamespaceObjects(), Objects{});
}

TEST(IpcVersion, NtUnlessPlatformOneIsAsked) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = 148;
  unsetenv("SVD_WIN32_PLATFORM");
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  setenv("SVD_WIN32_PLATFORM", "1", 1);
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwPlatformId, 1u);
  unsetenv("SVD_WIN32_PLATFORM");
  info.dwOSVersionInfoSize = 147;
  EXPECT_FALSE(GetVersionExA(&info));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
