// Named pipes in the shape of the Windows API: the client end that the
// library opens (through CreateFileA), ReadFile / WriteFile, and the server
// end that the data station stand-in serves.
//
// A pipe "\\.\pipe\NAME" is a SOCK_SEQPACKET Unix socket "pipe.NAME" in the
// IPC namespace (see ipcnamespace.h); names are matched without regard to
// letter case, as on Windows. Every WriteFile is one message, and one
// ReadFile takes at most the bytes asked of one message (the rest of that
// message is dropped, as it would be lost at close on Windows). The one thing
// to know before changing it: a zero-byte message and the peer's close must
// stay apart (a 0-byte reply reads as 0 bytes, a close as ERROR_BROKEN_PIPE);
// every message carries the sender's credentials (SO_PASSCRED), a close none.
#pragma once

#include "wintypes.h"

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;
using LPDWORD = DWORD*;
struct SECURITY_ATTRIBUTES;

// --- Client -------------------------------------------------------------------

// The client end of "\\.\pipe\NAME" (called by CreateFileA for such names).
// Does not wait for a free instance. INVALID_HANDLE_VALUE and
//   2   no pipe of that name is served (no listener),
//   231 every instance busy (the server's backlog is full),
//   5   the namespace or the pipe's entry may not be used by this user
//       (another user's, or a link, which is never followed),
//   123 a name that is not "\\.\pipe\" + a non-empty name (or too long).
// Close the handle with CloseHandle.
HANDLE OpenNamedPipeClient(LPCSTR name, DWORD access);

// One message in (at most `toRead` bytes of it) / one message out, on a pipe
// handle of either end. Overlapped I/O is not supported (pass nullptr).
// A message longer than `toRead` still reads as TRUE (its rest is dropped).
// ReadFile: TRUE and *read = 0 for a 0-byte message; FALSE and 109 when the
// peer closed its end. WriteFile: FALSE and 109 when the peer closed its end
// (never a SIGPIPE). Other handles: FALSE and 6.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped);

// Looks at the next message on a pipe handle of either end without taking
// it, and never waits. Up to bufferSize bytes of it go to buffer (*bytesRead);
// *totalBytesAvail is its length and *bytesLeftThisMessage the part not
// copied. TRUE and *totalBytesAvail = 0 while no message has come (a 0-byte
// message looks the same, as on Windows). FALSE and 109 when the peer closed
// its end and no message is left. Every output may be nullptr.
BOOL PeekNamedPipe(HANDLE namedPipe, LPVOID buffer, DWORD bufferSize, LPDWORD bytesRead, LPDWORD totalBytesAvail,
                   LPDWORD bytesLeftThisMessage);

// --- Server -------------------------------------------------------------------

inline constexpr DWORD PIPE_ACCESS_DUPLEX = 0x00000003u;
inline constexpr DWORD PIPE_TYPE_MESSAGE = 0x00000004u;
inline constexpr DWORD PIPE_READMODE_MESSAGE = 0x00000002u;
inline constexpr DWORD PIPE_WAIT = 0x00000000u;
inline constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;
inline constexpr DWORD ERROR_PIPE_CONNECTED = 535;
inline constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;

// One server instance of "\\.\pipe\NAME". The first instance of a name in a
// process makes the listening socket; later instances share it, and it goes
// away (socket file removed) with the last instance's CloseHandle. Up to
// maxInstances connections wait unaccepted; one more is refused with 231 at
// the client. 255 (PIPE_UNLIMITED_INSTANCES) means the system's maximum.
// Only duplex message pipes; buffer sizes, time-out and security are ignored.
// INVALID_HANDLE_VALUE and 5 when another live process serves the name
// (a socket of ours left behind by a dead server is replaced) or when the
// namespace or an entry of that name is not ours to use (a link, another
// user's: left as it is), 123 for a bad name, 231 beyond maxInstances
// instances in this process. The socket is open to its owner only, or to the
// namespace's group (see ipcnamespace.h).
HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                        DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeOut,
                        SECURITY_ATTRIBUTES* securityAttributes);
// Waits until a client connects to this instance (blocking; nullptr overlapped).
// FALSE and 535 when the instance is connected already; FALSE and 995 after
// CancelNamedPipeWait.
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);
// Drops the instance's client (unread data is lost); the instance can then
// connect the next client. FALSE and 233 when none is connected.
BOOL DisconnectNamedPipe(HANDLE pipe);
// Stands in for CancelSynchronousIo on the thread that serves the instance:
// a ConnectNamedPipe blocked on it (or called later) returns FALSE and 995,
// a ReadFile blocked on its client returns FALSE and 109. Lets a server stop
// its instance threads before it closes their handles. Any thread may call it.
BOOL CancelNamedPipeWait(HANDLE pipe);
