// Fuzz target for svdstation's reading of requests (StationRequest.h): the
// bytes of one pipe request through ReadPipeRequest, or a message slot's
// text through ReadSlotRequest, for any number of channels, and the "OK"
// reply that ChromatogramReply forms for a path.
//
// The input:
//   byte 0   the station's channel count: 0 to 249 as it is; 250 to 255 the
//            counts past every channel a query can name (2^31 - 1, 2^31,
//            2^32, 2^63, 2^64 - 1) and 255 itself
//   byte 1   even: the rest is one pipe request, as one read takes it (at
//            most 1024 bytes); odd: the rest is the slot's text (cut to 255
//            characters, as a Short string holds it)
//   the rest the request; it also serves as the path of a chromatogram file
//
// Checks: a pipe request is a command exactly when it begins with
// "channelupdate ", and then it reads as the slot text after that word
// does; any other gets "ER unknown command". The parameters are those the
// library's own tokeniser (NextAttr, TextToInt) reads from the same text, the
// last of a name deciding and the acquisition words read as their numbers.
// A reply is "OK" alone (only for a query without a channel), or "ER " and a
// text, within the 255 bytes the library reads; "ER unknown channel N" names
// the query's channel, outside the list. Without a reply the query names a
// channel within the station's list, and an acquisition action of 0, 1 or 2
// or none: the station draws that channel. ChromatogramReply gives "OK ", the
// path and nothing after it, which the library reads back from the fourth
// character, or none when that would pass 255 bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "common/TextToInt.h"
#include "station/StationRequest.h"
#include "webcontrol/AttrUtl.h"
#include "webcontrol/station/DataStation.h"

namespace {

using namespace svdfuzz;
using svdstation::StationQuery;
using svdstation::StationRequest;

constexpr size_t PipeReadSize = 1024;  // what the station's one read takes

size_t ChannelCount(uint8_t b) {
  constexpr size_t Large[] = {2147483647u, 2147483648u, 4294967296u, size_t{1} << 63, ~size_t{0}, 255};
  return b < 250 ? b : Large[b - 250];
}

// The query's parameters as the library's tokeniser reads them.
StationQuery LibraryReading(const std::string& text) {
  StationQuery q;
  std::string rest = text, name, value;
  while (NextAttr(rest, name, value)) {
    int32_t errorPos = 0;
    const int32_t number = TextToInt(value, errorPos);
    if (name == "channel") {
      q.Channel = number;
    } else if (name == "acq") {
      q.Acq = number;
      if (errorPos != 0 && (value == "start" || value == "stop" || value == "update"))
        q.Acq = value == "start" ? 1 : value == "stop" ? 0 : 2;
    } else if (name == "cmdid") {
      q.CmdId = number;
    } else if (name == "refresh") {
      q.Refresh = number;
    }
  }
  return q;
}

std::string Shown(const std::optional<int32_t>& v) { return v ? std::to_string(*v) : "none"; }

bool Same(const StationQuery& a, const StationQuery& b) {
  return a.Channel == b.Channel && a.Acq == b.Acq && a.CmdId == b.CmdId && a.Refresh == b.Refresh;
}

std::string Describe(const StationQuery& q) {
  return "channel " + Shown(q.Channel) + ", acq " + Shown(q.Acq) + ", cmdid " + Shown(q.CmdId) + ", refresh " +
         Shown(q.Refresh);
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// What holds for the reading of a query text, on either transport.
void CheckQueryRequest(const StationRequest& r, const std::string& text, size_t channels) {
  Check(r.Command, "a query was taken for no command");
  const StationQuery library = LibraryReading(text);
  Check(Same(r.Query, library), "the station reads " + Describe(r.Query) + ", the library " + Describe(library));
  const StationQuery& q = r.Query;
  const bool inList = q.Channel && *q.Channel >= 0 && static_cast<uint64_t>(*q.Channel) < channels;
  if (!r.Reply) {
    Check(inList, "the station would draw channel " + Shown(q.Channel) + " of " + std::to_string(channels));
    Check(!q.Acq || (*q.Acq >= 0 && *q.Acq <= 2), "the station would draw for the action " + Shown(q.Acq));
    return;
  }
  const std::string& reply = *r.Reply;
  Check(reply.size() <= static_cast<size_t>(ReplyMaxLen), "a reply of " + std::to_string(reply.size()) + " bytes");
  if (reply == ReplyOK) {
    Check(!q.Channel, "the bare OK answers a query with channel " + Shown(q.Channel));
    return;
  }
  Check(StartsWith(reply, ReplyError) && reply.size() > 3, "the reply is neither OK nor an error: " + reply);
  Check(q.Channel.has_value(), "a query without a channel got " + reply);
  if (StartsWith(reply, "ER unknown channel "))
    Check(!inList && reply == "ER unknown channel " + std::to_string(*q.Channel), "the reply " + reply +
                                                                                      " for channel " + Shown(q.Channel));
  else
    Check(inList && reply == "ER unknown acquisition action " + Shown(q.Acq), "the reply " + reply);
}

void CheckChromatogramReply(const std::string& path) {
  const std::optional<std::string> reply = svdstation::ChromatogramReply(path);
  const bool fits = std::char_traits<char>::length(ReplyOK) + 1 + path.size() <= static_cast<size_t>(ReplyMaxLen);
  Check(reply.has_value() == fits, "a path of " + std::to_string(path.size()) + " bytes " +
                                       (fits ? "got no reply" : "got a reply past 255 bytes"));
  if (reply)
    Check(StartsWith(*reply, ReplyOK) && reply->substr(ReplyOKPathStart) == path && (*reply)[2] == ' ',
          "the OK reply does not name the path: " + *reply);
}

}  // namespace

int StationFuzzOne(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t channels = ChannelCount(data[0]);
  const bool pipe = data[1] % 2 == 0;
  std::string request(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (pipe) {
    request = request.substr(0, PipeReadSize);
    const StationRequest r = svdstation::ReadPipeRequest(request, channels);
    if (StartsWith(request, ChannelUpdateCommand)) {
      const std::string text = request.substr(std::char_traits<char>::length(ChannelUpdateCommand));
      CheckQueryRequest(r, text, channels);
      const StationRequest slot = svdstation::ReadSlotRequest(text, channels);
      Check(Same(r.Query, slot.Query) && r.Reply == slot.Reply, "the pipe request reads otherwise than its slot text");
    } else {
      Check(!r.Command && r.Reply == std::string(ReplyError) + "unknown command",
            "a pipe request without the command word got " + r.Reply.value_or("no reply"));
    }
  } else {
    request = request.substr(0, 255);
    CheckQueryRequest(svdstation::ReadSlotRequest(request, channels), request, channels);
  }
  CheckChromatogramReply(request);
  return 0;
}

#ifdef SVD_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return StationFuzzOne(data, size); }
#endif
