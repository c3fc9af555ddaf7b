// Fuzz target for the replies that the library reads from the data station's
// pipe: TWebClient::SendHostMsg on the pipe transport against a server
// thread of this process that answers with the input's bytes.
//
// The input: its first line is the query text that the page sends (cut to
// 255 characters); the rest is the reply, any bytes, 0 to 255 and more. An
// input without a line end makes the station read the request and drop the
// connection without a reply. The request travels in a buffer of its own, as
// the page sends it; the message slot beside it holds other text (the ring
// may have come round to it).
//
// Checks: the request on the pipe is "channelupdate " and the request's
// text, cut to 254 bytes, whatever the slot holds; afterwards the request's
// buffer holds exactly the first 255 bytes of the reply (or, for a dropped
// connection, the read error reply), the slot a copy of it, and no pipe is
// left open.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzStation.h"
#include "webcontrol/WebControlu.h"
#include "webcontrol/station/DataStation.h"

namespace {
using namespace svdfuzz;
}  // namespace

int ReplyFuzzOne(const uint8_t* data, size_t size) {
  PipeStation& station = PipeStation::Instance();
  Lines in(data, size);
  std::string request;
  const bool replies = in.Next(request);
  const std::string sent = in.Rest();
  if (replies) station.Reply(sent);
  else station.Close();

  TWebClient client(nullptr);
  ShortString msg = ToShortString(request);
  ShortString slot = ToShortString("channel=2 another request's query");
  client.SendHostMsg(MsgChannelUpdate, msg, ReplyMaxLen, &slot);

  Check(client.HostPipe == nullptr, "the pipe of the message is still held");
  const std::vector<std::string> requests = station.Requests();
  const std::string expected = ("channelupdate " + request.substr(0, 255)).substr(0, 254);
  Check(requests.size() == 1 && requests[0] == expected,
        "the station did not get the request whole and cut but " + std::to_string(requests.size()) +
            " requests, the first " + (requests.empty() ? "none" : requests[0]) + "; the reply: " + msg.Str());
  const std::string got = msg.Str();
  if (replies)
    Check(got == sent.substr(0, 255), "the buffer does not hold the reply's first 255 bytes");
  else
    Check(got == "ER TPipeClient.Read : Broken pipe, error = 109", "a dropped connection gave: " + got);
  Check(slot.Str() == got, "the slot does not hold a copy of the reply");
  return 0;
}

#ifdef SVD_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return ReplyFuzzOne(data, size); }
#endif
