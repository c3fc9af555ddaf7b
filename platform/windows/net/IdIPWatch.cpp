// TIdIPWatch::LocalIP over Windows Sockets: gethostname and getaddrinfo,
// as the POSIX implementation, with the stack's own error codes and the
// texts that the original component reports for them.
//
// Windows Sockets must be started in each process before its first call;
// the start is done once here and never undone (the process ends soon).
#include "net/IdIPWatch.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

[[noreturn]] void SocketError(int code) {
  const char* text;
  switch (code) {
    case WSAHOST_NOT_FOUND: text = "Host not found."; break;
    case WSATRY_AGAIN: text = "Non-authoritative host not found."; break;
    case WSANO_DATA: text = "Valid name, no data record of requested type."; break;
    case WSANOTINITIALISED: text = "Successful WSAStartup not yet performed."; break;
    default: code = WSANO_RECOVERY; text = "This is a non-recoverable error."; break;
  }
  throw EIdSocketError("Socket Error # " + std::to_string(code) + "\r\n" + text);
}

void StartSockets() {
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) SocketError(started);
}

}  // namespace

std::string TIdIPWatch::LocalIP() {
  StartSockets();
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) SocketError(WSAGetLastError());
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host, nullptr, &hints, &found);
  if (rc != 0) SocketError(rc);
  std::string address;
  for (const addrinfo* a = found; a && address.empty(); a = a->ai_next) {
    if (a->ai_family != AF_INET || !a->ai_addr) continue;
    char text[INET_ADDRSTRLEN] = {};
    auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) address = text;
  }
  ::freeaddrinfo(found);
  if (address.empty()) SocketError(WSANO_DATA);
  return address;
}
