#include "FuzzStation.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>

#include "common/Fileu.h"
#include "webcontrol/WebControlu.h"
#include "webcontrol/station/SharedMem.h"
#include "win32/winmapping.h"
#include "win32/winpipe.h"
#include "win32/winsync.h"

namespace svdfuzz {

namespace fs = std::filesystem;

bool NamesFileOutside(const std::string& reply) {
  if (reply.size() <= 3 || reply.compare(0, 2, "OK") != 0) return false;
  // The library passes the path on as a C string: a zero byte ends it.
  const std::string path = reply.substr(3).c_str();
  if (!FileExists(path)) return false;
  std::error_code ec;
  const std::string full = fs::weakly_canonical(fs::absolute(path), ec).string();
  return ec || full.compare(0, WorkDir().size(), WorkDir()) != 0;
}

std::string SmallBmp() {
  // BITMAPFILEHEADER + BITMAPINFOHEADER, bottom-up, rows padded to 4 bytes.
  auto le = [](std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const uint32_t width = 3, height = 2, row = 12, data = row * height, offset = 54;
  std::string b = "BM";
  le(b, offset + data, 4), le(b, 0, 4), le(b, offset, 4);
  le(b, 40, 4), le(b, width, 4), le(b, height, 4), le(b, 1, 2), le(b, 24, 2);
  le(b, 0, 4), le(b, data, 4), le(b, 2835, 4), le(b, 2835, 4), le(b, 0, 4), le(b, 0, 4);
  for (uint32_t i = 0; i < data; ++i) b += static_cast<char>(i * 37);
  return b;
}

// ---- The pipe station ---------------------------------------------------------

PipeStation& PipeStation::Instance() {
  // Stopped at exit before the folder goes: its thread must not outlive main.
  static PipeStation* station = [] {
    WorkDir();
    auto* s = new PipeStation;
    std::atexit([] { Instance().Stop(); });
    return s;
  }();
  return *station;
}

PipeStation::PipeStation() {
  pipe_ = CreateNamedPipeA("\\\\.\\pipe\\SORVEDALE", PIPE_ACCESS_DUPLEX,
                           PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 4, 4096, 4096, 0, nullptr);
  Check(pipe_ != INVALID_HANDLE_VALUE, "cannot serve the pipe, error " + std::to_string(GetLastError()));
  thread_ = std::thread([this] { Serve(); });
}

void PipeStation::Serve() {
  for (;;) {
    if (!ConnectNamedPipe(pipe_, nullptr)) {
      if (GetLastError() == ERROR_OPERATION_ABORTED) return;
      Fail("ConnectNamedPipe failed, error " + std::to_string(GetLastError()));
    }
    char buf[4096];
    DWORD got = 0;
    if (ReadFile(pipe_, buf, sizeof buf, &got, nullptr)) {
      bool close;
      std::string reply;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.emplace_back(buf, got);
        close = close_;
        reply = reply_;
      }
      if (!close) {
        DWORD written = 0;
        WriteFile(pipe_, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
        // The client reads once and closes; its close ends this read.
        ReadFile(pipe_, buf, sizeof buf, &got, nullptr);
      }
    }
    DisconnectNamedPipe(pipe_);
  }
}

void PipeStation::Stop() {
  CancelNamedPipeWait(pipe_);
  if (thread_.joinable()) thread_.join();
  CloseHandle(pipe_);
}

void PipeStation::Reply(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  close_ = false;
  reply_ = std::move(text);
  requests_.clear();
}

void PipeStation::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  close_ = true;
  reply_.clear();
  requests_.clear();
}

std::vector<std::string> PipeStation::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// ---- The held block -------------------------------------------------------------

HeldBlock& HeldBlock::Instance() {
  // Held for the life of the process, as a running station holds it; given
  // up at exit while the platform's handle table still stands.
  static HeldBlock* held = [] {
    WorkDir();
    auto* h = new HeldBlock;
    std::atexit([] { Instance().Release(); });
    return h;
  }();
  return *held;
}

HeldBlock::HeldBlock() {
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, SharedBlockSize,
                                      SharedBlockName);
  Check(mapping != nullptr, "cannot create the shared block, error " + std::to_string(GetLastError()));
  block_ = static_cast<SharedBlock*>(MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, SharedBlockSize));
  Check(block_ != nullptr, "cannot map the shared block");
  // Free (count 1): an opener that finds it takes it and gives it back, and
  // leaves the block as it is.
  semaphore_ = CreateSemaphoreA(nullptr, 1, 1, SharedBlockSemaphoreName);
  Check(semaphore_ != nullptr, "cannot create the block's semaphore");
  mapping_ = mapping;
}

void HeldBlock::Release() {
  UnmapViewOfFile(block_);
  CloseHandle(mapping_);
  CloseHandle(semaphore_);
}

void EndLibraryProcess() {
  WebControluFinalization();
  SvdSharedMemFinalization();
  SharedMemFinalization();
  FileuFinalization();
}

// ---- The page ---------------------------------------------------------------------

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Every tag that a control page may hold; texts from outside reach it escaped.
constexpr const char* PageTags[] = {
    "<html>", "</html>", "<head>", "</head>", "<title>", "</title>", "<body>", "</body>",
    "<meta http-equiv=\"refresh\" content=\"", "<form name=\"SORVEDALEForm\" ", "</form>", "<br />",
    "<input ", "</input>", "<strong>", "</strong>", "<select id=\"channel\" name=\"channel\">", "</select>",
    "<option value=\"", "</option>", "<hr />", "<img src=\""};

// The names of the channel choice, each read back from its escaped text;
// the page fails the check when a line of the choice is not as written.
std::vector<std::string> ChannelChoice(std::string_view lines) {
  std::vector<std::string> names;
  for (size_t i = 0;; ++i) {
    const std::string open = "<option value=\"" + std::to_string(i) + "\" ";
    if (!StartsWith(lines, open)) break;
    lines.remove_prefix(open.size());
    if (StartsWith(lines, "selected=\"selected\" ")) lines.remove_prefix(20);
    Check(StartsWith(lines, ">"), "an option's tag is not closed");
    lines.remove_prefix(1);
    const size_t end = lines.find("</option>\r\n");
    Check(end != std::string_view::npos, "an option is not ended");
    const std::string_view text = lines.substr(0, end);
    lines.remove_prefix(end + 11);
    std::string name;
    for (size_t k = 0; k < text.size(); ++k) {
      Check(text[k] != '<' && text[k] != '>' && text[k] != '"', "a channel name is not escaped: " + std::string(text));
      if (text[k] != '&') {
        name += text[k];
        continue;
      }
      bool known = false;
      for (const auto& [ref, c] : {std::pair{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}})
        if (StartsWith(text.substr(k), ref)) {
          name += c;
          k += std::char_traits<char>::length(ref) - 1;
          known = true;
          break;
        }
      Check(known, "a channel name holds a lone &: " + std::string(text));
    }
    names.push_back(name);
  }
  Check(StartsWith(lines, "</select><br />\r\n"), "the channel choice is not closed after its options");
  return names;
}

}  // namespace

void CheckPage(const std::string& page, const std::string& reply, const std::string& channelList) {
  const std::string head = "<html><head>\r\n<title>SORVEDALE Control Page for Web Clients</title>\r\n";
  const std::string tail = "</form>\r\n</body></html>\r\n";
  Check(StartsWith(page, head), "the page does not begin with its head");
  Check(page.size() >= head.size() + tail.size() && page.compare(page.size() - tail.size(), tail.size(), tail) == 0,
        "the page does not end with </form>, </body></html> and CR LF");

  // Texts from outside (the query, the reply, the channel names) reach the
  // page escaped, so every "<" opens one of the page's own tags.
  for (size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
    const std::string_view rest = std::string_view(page).substr(at);
    bool known = false;
    for (const char* tag : PageTags) known = known || StartsWith(rest, tag);
    Check(known, "unknown tag in the page at " + std::to_string(at) + ": " + std::string(rest.substr(0, 40)));
  }

  // The reply's lines stand between the hidden counter and the end. The
  // client line before them holds the query escaped, so no '"' of its own.
  const std::string counter = "<input name=\"cmdid\" type=\"hidden\" value=\"";
  const size_t c = page.find(counter);
  Check(c != std::string::npos, "the page has no command counter");
  const size_t from = page.find(" />\r\n", c);
  Check(from != std::string::npos, "the counter line is not closed");
  const std::string replyLines = page.substr(from + 5, page.size() - tail.size() - (from + 5));
  if (StartsWith(reply, "OK")) {
    if (channelList.empty()) {
      Check(replyLines.empty(), "an OK reply with no channels still wrote: " + replyLines);
    } else {
      const std::string choice = "<strong>Select Channel</strong> <br />\r\n"
                                 "<select id=\"channel\" name=\"channel\">\r\n";
      Check(StartsWith(replyLines, choice), "an OK reply with channels has no channel choice");
      // The list's names in their order, every one: the list is they, each
      // followed by "," but the last (a "," at the very end adds no name).
      std::string joined;
      for (const std::string& name : ChannelChoice(std::string_view(replyLines).substr(choice.size())))
        joined += name + ",";
      if (!joined.empty() && channelList.back() != ',') joined.pop_back();
      Check(joined == channelList, "the channel choice does not show the list " + channelList + " but " + joined);
      Check(replyLines.find("\r\n<input type=\"submit\" />\r\n<hr />\r\n") != std::string::npos,
            "an OK reply with channels has no submit button");
    }
  } else if (StartsWith(reply, "ER ")) {
    Check(replyLines == "SORVEDALE Error: " + HtmlEscape(reply) + "\r\n",
          "the error reply is not shown whole and escaped: " + replyLines);
  } else {
    Check(replyLines == "SORVEDALE is not running on the server. Start it first.\r\n",
          "an unknown reply is not shown as the station not running: " + replyLines);
  }
}

}  // namespace svdfuzz
