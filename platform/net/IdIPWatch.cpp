// TIdIPWatch::LocalIP over gethostname and getaddrinfo.
//
// Resolver failures are given the Windows Sockets codes and texts that the
// original stack reports, so error pages read the same on both systems.
#include "IdIPWatch.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

[[noreturn]] void SocketError(int code, const char* text) {
  throw EIdSocketError("Socket Error # " + std::to_string(code) + "\r\n" + text);
}

[[noreturn]] void ResolveError(int gaiError) {
  switch (gaiError) {
    case EAI_NONAME:
      SocketError(11001, "Host not found.");  // WSAHOST_NOT_FOUND
    case EAI_AGAIN:
      SocketError(11002, "Non-authoritative host not found.");  // WSATRY_AGAIN
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      SocketError(11004, "Valid name, no data record of requested type.");  // WSANO_DATA
    default:
      SocketError(11003, "This is a non-recoverable error.");  // WSANO_RECOVERY
  }
}

}  // namespace

std::string TIdIPWatch::LocalIP() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) SocketError(11003, "This is a non-recoverable error.");
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host, nullptr, &hints, &found);
  if (rc != 0) ResolveError(rc);
  std::string address;
  for (const addrinfo* a = found; a && address.empty(); a = a->ai_next) {
    if (a->ai_family != AF_INET || !a->ai_addr) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) address = text;
  }
  ::freeaddrinfo(found);
  if (address.empty()) SocketError(11004, "Valid name, no data record of requested type.");
  return address;
}
