// TWebClient::SendHostMsg: one request to the SORVEDALE data station
// program, the reply left in the same Short string.
//
// The transport is chosen on every call from the system's platform: the
// named pipe on NT systems, the broadcast window message elsewhere. Errors of
// the Exception family never leave: they become "ER " replies, which the page
// shows as the program's error. Only TWebClient's own members are used here,
// because this file is linked into the station library below the web clients.
#include <new>
#include <string>

#include "vcl/SysUtils.h"
#include "webcontrol/WebControlu.h"
#include "webcontrol/station/DataStation.h"
#include "webcontrol/station/Pipes.h"
#include "win32/winuser.h"
#include "win32/winversion.h"

namespace {

void SetReply(ShortString& msg, const std::string& text, int32_t capacity) {
  msg.Assign(text.substr(0, static_cast<size_t>(capacity)));
}

// Frees the pipe of the message in progress whatever way the exchange ends.
struct HostPipeGuard {
  TPipeClient*& pipe;
  ~HostPipeGuard() {
    TPipeClient* old = pipe;
    pipe = nullptr;
    delete old;
  }
};

}  // namespace

void TWebClient::SendHostMsg(int32_t msgCode, ShortString& msg, int32_t capacity, ShortString* slot) {
  // The buffer is a Short string: it never holds more than 255 characters.
  if (capacity < 0) capacity = 0;
  if (capacity > 255) capacity = 255;
  if (slot == &msg) slot = nullptr;
  try {
    VersionInfo = OSVERSIONINFOA{};
    VersionInfo.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    GetVersionExA(&VersionInfo);

    if (VersionInfo.dwPlatformId != VER_PLATFORM_WIN32_NT) {
      // The program writes its reply into the buffer that travels before its
      // handling returns. A buffer that still holds exactly the request
      // means that no window answered: that is no reply, whatever the
      // request's first letters. The reply is copied out at once: the slot
      // is another request's as soon as the ring comes round to it.
      ShortString& travelling = slot ? *slot : msg;
      const std::string request = msg.Str();
      SendMessageA(HWND_BROADCAST, Clients()->HostMsgID, static_cast<WPARAM>(MsgChannelUpdate),
                   reinterpret_cast<LPARAM>(&travelling));
      const std::string answer = travelling.Str();
      SetReply(msg, answer == request ? std::string() : answer, capacity);
      return;
    }

    if (msgCode != MsgChannelUpdate) {
      SetReply(msg, "ER unsupported svdMsg: " + IntToStr(msgCode), capacity);
    } else {
      const std::string request = (std::string(ChannelUpdateCommand) + msg.Str()).substr(0, PipeTextMaxLen);
      HostPipe = new TPipeClient(nullptr);
      HostPipeGuard guard{HostPipe};
      HostPipe->PipeName = HostPipeName;
      HostPipe->ChangeActive(true);
      uint32_t written = 0;
      HostPipe->Write(request.data(), static_cast<int32_t>(request.size()), written);
      uint32_t read = 0;
      HostPipe->Read(msg.Data, capacity, read);
      msg.Len = static_cast<uint8_t>(read > static_cast<uint32_t>(capacity) ? capacity : read);
    }
  } catch (const Exception& e) {
    SetReply(msg, "ER " + e.Message, capacity);
  } catch (const std::bad_alloc&) {
    // The run-time library's memory error is one of the family on the
    // original platform; here it is the C++ one.
    SetReply(msg, "ER Out of memory", capacity);
  }
  // The slot gets the reply that the library read or made itself.
  if (slot) *slot = msg;
}
