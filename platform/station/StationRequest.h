// How svdstation reads one request and what it answers without drawing.
//
// A request is "channelupdate " + the query on the pipe, or the query alone
// in a message slot on the window path. The reading depends only on the
// request's bytes and the number of channels: no state, no files and no
// system calls, so it can be driven by a fuzzer or a test without a running
// station.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace svdstation {

// The query's parameters, read the way the library reads its own query:
// blank-separated name=value pieces, double quotes may hold blanks, a piece
// with an empty name ends the reading, the last of a name decides. Numbers
// are read like the library's (decimal, or hexadecimal after "$"); a value
// that is no number keeps what its leading digits gave (so "acq=x" is 0).
struct StationQuery {
  std::optional<int32_t> Channel;
  std::optional<int32_t> Acq;  // 0 stop, 1 start, 2 update; also as the words "stop", "start", "update"
  std::optional<int32_t> CmdId;    // the web client's; the station has no use for it
  std::optional<int32_t> Refresh;  // the web client's; the station has no use for it
};

StationQuery ReadStationQuery(std::string_view query);

struct StationRequest {
  // False for a pipe request that does not begin with "channelupdate ".
  bool Command = true;
  StationQuery Query;
  // The reply when nothing is to be drawn:
  //   no "channel" parameter      "OK" alone: nothing to show, the page still
  //                               offers the channel list (the first page)
  //   channel outside the list    "ER unknown channel N"
  //   acq other than 0, 1, 2      "ER unknown acquisition action N"
  //   not "channelupdate " (pipe) "ER unknown command"
  // None when the request asks for the chromatogram of Query.Channel, which
  // then lies in 0 .. channelCount - 1 (and Query.Acq, if given, in 0..2).
  std::optional<std::string> Reply;
};

// The query alone, as a message slot holds it.
StationRequest ReadSlotRequest(std::string_view query, size_t channelCount);
// The bytes of one pipe request.
StationRequest ReadPipeRequest(std::string_view bytes, size_t channelCount);

// The "OK" reply that names a chromatogram file; none when the reply would
// not fit into the 255 bytes that the library reads.
std::optional<std::string> ChromatogramReply(const std::string& path);

}  // namespace svdstation
