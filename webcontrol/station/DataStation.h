// The contract between the web control library and the SORVEDALE data station
// program: the names both sides open, the message code, the command word, the
// text limits and the reply forms.
//
// Used by the library's exchange (TWebClient.SendHostMsg, the shared block) and
// by the svdstation stand-in. Both sides must agree on every value here: a
// change is a change of the wire contract, never of one side only.
#pragma once

#include <cstdint>

// Named pipe "\\.\pipe\" + HostPipeName (pipe names are given without the prefix).
inline constexpr const char* HostPipeName = "SORVEDALE";
inline constexpr const char* PipePathPrefix = "\\\\.\\pipe\\";
// Registered window message of the broadcast transport.
inline constexpr const char* HostWindowMessageName = "SORVEDALE";
// The one request code; on the broadcast transport always the wParam.
inline constexpr int32_t MsgChannelUpdate = 8004;
// Put in front of the query on the pipe: 14 characters, the last a blank.
inline constexpr const char* ChannelUpdateCommand = "channelupdate ";
// Most characters written to the pipe in one request (command word included).
inline constexpr int32_t PipeTextMaxLen = 254;
// Capacity of a reply: the most bytes read from the pipe in the one read.
inline constexpr int32_t ReplyMaxLen = 255;
// Replies: "OK" + one skipped character + the BMP file's full path, or
// "ER " + an error text. Anything else means the program is not running.
inline constexpr const char* ReplyOK = "OK";
inline constexpr const char* ReplyError = "ER ";
// The BMP path of an "OK" reply starts at this zero-based character position.
inline constexpr int32_t ReplyOKPathStart = 3;
