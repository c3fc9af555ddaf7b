// The control page of one request: TWebClient::BuildPage and its line
// helpers. The page is a GET form whose fields carry the client's settings
// into the next request; what follows the client line depends on the data
// station program's reply.
//
// Text that comes from the request or from the reply is HTML-escaped; fixed
// texts, numbers and names built from settings are written as they are. The
// page lines are the page's contract with the browser and with the tests:
// change them only together.
#include <cstdint>
#include <string>

#include "common/Fileu.h"
#include "common/WinUtl.h"
#include "webcontrol/Images.h"
#include "webcontrol/WebControlu.h"
#include "webcontrol/station/DataStation.h"
#include "webcontrol/station/SvdSharedMemu.h"
#include "win32/winfiles.h"

namespace {

std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// A file (not a folder) exists under that name.
bool FileExists(const std::string& path) {
  const DWORD attr = GetFileAttributesA(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Frees the two page lists whatever way BuildPage leaves.
struct PageListsGuard {
  TWebClient& client;
  ~PageListsGuard() {
    FreeObj(client.ChannelNames);
    FreeObj(client.PageLines);
  }
};

// What the page shows when the shared block cannot be mapped: there is no
// slot for the query and no reply, so nothing is exchanged.
constexpr const char* NoSharedBlockReply = "ER shared memory block SvdSharedMem is not available";

}  // namespace

void TWebClient::AddLine(const std::string& line) { PageLines->Add(line); }

std::string TWebClient::CheckedAttr(bool checked) const {
  return checked ? "checked=\"checked\"" : "";
}

void TWebClient::AddHeader() {
  AddLine("<html><head>");
  AddLine("<title>SORVEDALE Control Page for Web Clients</title>");
  if (Acq == AcqUpdate) {
    if (Refresh < 0) Refresh = 0;
    else if (Refresh > 0 && Refresh < MinRefresh) Refresh = MinRefresh;
    if (Refresh != 0)
      AddLine("<meta http-equiv=\"refresh\" content=\"" + IntToStr(Refresh) + "; url=" + FormActionURL() +
              QueryParams() + "\">");
  }
  AddLine("</head><body>");
}

bool TWebClient::AddChannelSelect() {
  const SharedBlock* block = GetSharedBlock();
  const std::string channelList = block ? block->ChannelList.Str() : std::string();
  if (!SplitString(CharSet(","), channelList, *ChannelNames)) return false;
  AddLine("<strong>Select Channel</strong> <br />");
  AddLine("<select id=\"channel\" name=\"channel\">");
  for (int i = 0; i < ChannelNames->Count(); ++i)
    AddLine("<option value=\"" + IntToStr(i) + "\" " + (i == ChannelIndex ? "selected=\"selected\" " : "") +
            ">" + HtmlEscape((*ChannelNames)[i]) + "</option>");
  AddLine("</select><br />");
  return true;
}

void TWebClient::AddAcqRadios() {
  AddLine("<strong>Select acquisition action</strong><br />");
  AddLine("<input id=\"acq\" name=\"acq\" type=\"radio\" value=\"1\" " + CheckedAttr(Acq == AcqStart) +
          ">Start</input>" + "<br />");
  AddLine("<input id=\"acq\" name=\"acq\" type=\"radio\" value=\"2\" " + CheckedAttr(Acq == AcqUpdate) +
          ">Update</input>" + " Refresh [s]: <input id=\"refresh\" name=\"refresh\" value=\"" +
          IntToStr(Refresh) + "\" />" + "<br />");
  AddLine("<input id=\"acq\" name=\"acq\" type=\"radio\" value=\"0\" " + CheckedAttr(Acq == AcqStop) +
          ">Stop</input><br />");
}

void TWebClient::AddFooter() { AddLine("</body></html>"); }

void TWebClient::DeleteImage() { DeleteFileA(ImagePath().c_str()); }

std::string TWebClient::BuildPage(const std::string& queryText) {
  ParseQuery(queryText);

  ChannelNames = new TStringList;
  PageLines = new TStringList;
  PageListsGuard guard{*this};

  AddHeader();
  AddLine("<form name=\"SORVEDALEForm\" id=\"SORVEDALEForm\" method=\"get\" action=\"" + FormActionURL() +
          "\">");
  AddLine("ClientAddr: " + ClientAddr() + " Last command: " + HtmlEscape(queryText) + "<br />");
  AddLine("<input name=\"cmdid\" type=\"hidden\" value=\"" + IntToStr(CmdID) + "\" />");

  std::string reply;
  if (ShortString* slot = NextMsgSlot()) {
    // The slot is this request's only until the ring comes round to it
    // again, which a delayed request cannot rule out: the request and the
    // reply live in this request's own buffer, and the slot only gets
    // copies (the query now, the reply from SendHostMsg).
    ShortString msg = ToShortString(queryText);
    *slot = msg;
    SendHostMsg(MsgChannelUpdate, msg, ReplyMaxLen, slot);
    reply = msg.Str();
  } else {
    reply = NoSharedBlockReply;
  }

  if (StartsWith(reply, ReplyOK)) {
    if (AddChannelSelect()) {
      AddAcqRadios();
      AddLine("<hr />");
      AddLine("<input type=\"submit\" />");
      AddLine("<hr />");
      const std::string bmpPath =
          reply.size() > static_cast<size_t>(ReplyOKPathStart) ? reply.substr(ReplyOKPathStart) : std::string();
      if (FileExists(bmpPath)) {
        if (!ForceDirs(ImageDir())) {
          AddLine("!!! could not create directory for the image file: " + ImageDir() + " !!!");
        } else if (BmpFileToPngFile(bmpPath, ImagePath())) {
          AddLine("<img src=\"" + ImageURL() + "\" alt=\"chromatogram\" />");
          DeleteFileA(bmpPath.c_str());
        } else {
          AddLine("!!! Failed to convert Chromatogram bmp image " + HtmlEscape(bmpPath) + " to png format (" +
                  ImagePath() + ") !!!");
        }
      }
    }
  } else if (StartsWith(reply, ReplyError)) {
    AddLine("SORVEDALE Error: " + HtmlEscape(reply));
  } else {
    AddLine("SORVEDALE is not running on the server. Start it first.");
  }

  AddLine("</form>");
  AddFooter();

  // UniqueFileName has created the file to reserve the name, or gives no
  // name at all (empty) when none is free or the path would not fit the
  // Short string it travels back in; saving under no name fails with the
  // file-creation error. A reserved file that does not end up holding the
  // page is removed, so a failed save leaves no empty page file behind.
  const std::string fileName = UniqueFileName();
  try {
    PageLines->SaveToFile(fileName);
  } catch (...) {
    if (!fileName.empty()) DeleteFileA(fileName.c_str());
    throw;
  }
  return fileName;
}
