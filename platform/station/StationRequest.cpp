// Reads svdstation's requests (see StationRequest.h).
#include "StationRequest.h"

#include "common/TextToInt.h"
#include "webcontrol/station/DataStation.h"

namespace svdstation {
namespace {

// Drops at most one double quote from the end, then at most one from the front, each on its own,
// so "a and a" both become a, and "" becomes empty.
void StripQuotes(std::string& s) {
  if (!s.empty() && s.back() == '"') s.pop_back();
  if (!s.empty() && s.front() == '"') s.erase(0, 1);
}

// The cast keeps bytes above 127 from turning negative, so only bytes 0 to 32 count as blank,
// control characters included.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

StationQuery ReadStationQuery(std::string_view rest) {
  StationQuery q;
  for (;;) {
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
    if (rest.empty()) break;
    bool quoted = false;
    size_t end = 0;
    // Only a plain space outside quotes ends a piece, so channel="a b" acq=1 gives channel="a b"
    // first; tabs and other blanks are trimmed only at the ends of what remains.
    while (end < rest.size() && (quoted || rest[end] != ' ')) {
      if (rest[end] == '"') quoted = !quoted;
      ++end;
    }
    const std::string_view piece = rest.substr(0, end);
    // Skips the one separating space; at the end rest becomes empty and the next trim stops the
    // loop.
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
    const size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    std::string value = eq == std::string_view::npos ? std::string() : std::string(piece.substr(eq + 1));
    StripQuotes(value);
    if (name.empty()) break;
    int32_t errorPos = 0;
    const int32_t number = TextToInt(value, errorPos);
    if (name == "channel") {
      q.Channel = number;
    } else if (name == "acq") {
      q.Acq = number;
      // The words apply only when the value is no number, so acq=1 stays 1, while an unknown word
      // keeps what TextToInt gave.
      if (errorPos != 0) {
        if (value == "start") q.Acq = 1;
        else if (value == "stop") q.Acq = 0;
        else if (value == "update") q.Acq = 2;
      }
    } else if (name == "cmdid") {
      q.CmdId = number;
    } else if (name == "refresh") {
      q.Refresh = number;
    }
  }
  return q;
}

StationRequest ReadSlotRequest(std::string_view query, size_t channelCount) {
  StationRequest r;
  r.Query = ReadStationQuery(query);
  const StationQuery& q = r.Query;
  // Without a channel the reply is OK whatever acq holds.
  if (!q.Channel) {
    r.Reply = std::string(ReplyOK);
  } else if (*q.Channel < 0 || static_cast<size_t>(*q.Channel) >= channelCount) {
    r.Reply = std::string(ReplyError) + "unknown channel " + std::to_string(*q.Channel);
  } else if (q.Acq && (*q.Acq < 0 || *q.Acq > 2)) {
    r.Reply = std::string(ReplyError) + "unknown acquisition action " + std::to_string(*q.Acq);
  }
  return r;
}

StationRequest ReadPipeRequest(std::string_view bytes, size_t channelCount) {
  const std::string_view command = ChannelUpdateCommand;
  // substr clamps, so input shorter than the command compares unequal without reading past it.
  if (bytes.substr(0, command.size()) != command) {
    StationRequest r;
    r.Command = false;
    r.Reply = std::string(ReplyError) + "unknown command";
    return r;
  }
  return ReadSlotRequest(bytes.substr(command.size()), channelCount);
}

std::optional<std::string> ChromatogramReply(const std::string& path) {
  std::string reply = std::string(ReplyOK) + " " + path;
  if (reply.size() > static_cast<size_t>(ReplyMaxLen)) return std::nullopt;
  return reply;
}

}  // namespace svdstation
