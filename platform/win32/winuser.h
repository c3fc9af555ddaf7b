// Registered window messages, top-level windows and the broadcast of a sent
// message, in the shape of the Windows API.
//
// Used by the library (RegisterWindowMessageA, SendMessageA to
// HWND_BROADCAST) and by the data station stand-in (a window class, one
// top-level window, a message loop on a thread of its own). Each top-level
// window is a listening socket "wnd.<pid>.<n>" in the IPC namespace; a
// broadcast connects to each in turn, sends the message and waits for the
// window procedure's result, so it returns when every window has handled it.
// An lParam that points into a view of a named mapping travels as the
// mapping's name and offset and is handed to the receiver's window procedure
// as the same place in the receiver's own view. The one thing to know before
// changing it: sent messages are served only inside GetMessageA on the
// window's thread, as on Windows.
#pragma once

#include "wintypes.h"

struct HWND__;
using HWND = HWND__*;
using ATOM = WORD;
using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<uintptr_t>(0xFFFF)))

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HANDLE hIcon;
  HANDLE hCursor;
  HANDLE hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

// The same number in 0xC000..0xFFFF for the same name in every process of
// the namespace, letter case ignored. 0 and 87 for an empty name, 0 and 5
// in a namespace that this user may not use (see ipcnamespace.h).
UINT RegisterWindowMessageA(LPCSTR name);

// A window class of this process: its name (case ignored) and procedure.
// 0 and 1410 when the name is registered already, 87 without a procedure.
ATOM RegisterClassA(const WNDCLASSA* wndClass);
// A top-level window of a registered class (parent must be nullptr; style,
// position, size, menu and param are ignored), owned by the calling thread
// and visible to broadcasts from every process of the namespace at once.
// nullptr and 1407 for an unknown class, 5 in a namespace that this user
// may not use. Its socket is open to its owner only, or to the namespace's
// group.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HANDLE menu, HINSTANCE instance,
                     LPVOID param);
// Sends WM_DESTROY to the window's procedure and takes it off the namespace.
// Call it on the window's own thread. FALSE and 1400 for an unknown window.
BOOL DestroyWindow(HWND window);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// HWND_BROADCAST: delivers to every top-level window of the namespace in
// turn (windows of the calling thread directly, the others through their
// threads' GetMessageA) and returns when all have handled it; windows whose
// process has died are skipped and removed. Result: 0 for a broadcast; it
// reaches no window, and sets the last error 5, in a namespace that this
// user may not use. A
// window of this process: its procedure's result. Otherwise 0 and 1400.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a message for the window's thread (any thread may post); WM_QUIT
// makes that thread's GetMessageA return 0. FALSE and 1400 for an unknown
// window of this process.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues WM_QUIT for the calling thread.
void PostQuitMessage(int exitCode);
// Serves the messages sent to the calling thread's windows (each handled
// before it returns to its sender) until a message is posted to one of them:
// 1 with that message in *msg, 0 for WM_QUIT, -1 on a failure. Filters are
// not supported (pass nullptr, 0, 0).
BOOL GetMessageA(MSG* msg, HWND window, UINT msgFilterMin, UINT msgFilterMax);
// Calls the procedure of msg->hwnd with the message; its result.
LRESULT DispatchMessageA(const MSG* msg);
