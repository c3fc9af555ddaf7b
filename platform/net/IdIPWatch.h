// The network component's IP watch: the machine's local IPv4 address.
//
// Used once per process by TWebClients.LocalIP to build the page's absolute
// URLs. The answer is the first IPv4 address under which the machine's own
// host name resolves (gethostname, then getaddrinfo), as dotted-decimal text.
// Unlike the original component this one keeps no address history, so it
// writes no history file ("iphist.dat"): nothing in the system reads it.
#pragma once

#include <string>

#include "vcl/Classes.h"
#include "vcl/SysUtils.h"

// A socket-stack failure: "Socket Error # <Windows Sockets code>" and the
// code's text on the next line.
SVD_DECLARE_EXCEPTION(EIdSocketError, Exception)

class TIdIPWatch : public TComponent {
 public:
  SVD_CLASS_NAME(TIdIPWatch)
  explicit TIdIPWatch(TComponent* owner) : TComponent(owner) {}

  // The local address. EIdSocketError when the host name cannot be read or
  // resolved, or has no IPv4 address.
  std::string LocalIP();
};
