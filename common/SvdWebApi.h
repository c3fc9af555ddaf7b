// The one entry point between the gateway and the library: the export
// WebRequestAnswer of SvdWeb, called with three Short strings by address,
// the client address and the query (only read) and a 256-byte buffer that
// receives the page file's full path. Both sides include this header, so
// they agree on the calling convention. An exception may leave the export:
// both modules share one C++ run-time, and the gateway's framework turns it
// into its server-error answer.
#pragma once

#include "vcl/System.h"

extern "C" {
using TWebRequestAnswer = void (*)(const ShortString* clientAddr, const ShortString* query,
                                   ShortString* fileName);
}

inline constexpr const char* WebRequestAnswerName = "WebRequestAnswer";
