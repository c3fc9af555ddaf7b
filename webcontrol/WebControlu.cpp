// The web clients: TWebClients with the library's settings, TWebClient with
// the per-address state, the client names, the query text and the work of
// the export (see WebControlu.h).
//
// The settings are Published-property settings of TWebClients in the
// library's own INI file (SvdWeb.INI): loaded by the constructor, saved by
// the destructor, which only WebControluFinalization runs.
#include "webcontrol/WebControlu.h"

#include "common/PropUtl.h"
#include "common/TextToInt.h"
#include "webcontrol/AttrUtl.h"
#include "webcontrol/station/DataStation.h"
#include "win32/winuser.h"

TWebClients* WebClientsInstance = nullptr;

SVD_PUBLISH(TWebClients, TComponent,
            Published("HtmlRootDir", &TWebClients::HtmlRootDir),
            Published("SvdSubDir", &TWebClients::SvdSubDir),
            Published("SvdExePathName", &TWebClients::SvdExePathName))

SVD_PUBLISH(TWebClient, TComponent,
            Published("ChannelIndex", &TWebClient::ChannelIndex),
            Published("Acq", &TWebClient::Acq),
            Published("CmdID", &TWebClient::CmdID),
            Published("Refresh", &TWebClient::Refresh))

namespace {

// Every occurrence of `from`, left to right, never looking again at text a
// replacement produced.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
  std::string result;
  size_t pos = 0;
  for (;;) {
    const size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    result.append(text, pos, hit - pos);
    result += to;
    pos = hit + from.size();
  }
  result.append(text, pos, std::string::npos);
  return result;
}

}  // namespace

TWebClients::TWebClients(TComponent* owner) : TComponent(owner) {
  HtmlRootDir = DefaultHtmlRootDir;
  SvdExePathName = DefaultSvdExePathName;
  SvdSubDir = DefaultSvdSubDir;
  HostMsgID = RegisterWindowMessageA(HostWindowMessageName);
  IniComponentProps(this, 0, "", true);
}

TWebClients::~TWebClients() {
  // A destructor cannot pass an error on: this one runs while the library
  // unloads, where nobody could take it. A refused write loses the save and
  // nothing else; the clients are freed all the same.
  try {
    IniComponentProps(this, 0, "", false);
  } catch (const Exception&) {
  }
}

TWebClient* TWebClients::FindOrAddClient(const std::string& addr) {
  const std::string name = AddrToName(addr);
  if (TComponent* found = FindComponent(name)) return static_cast<TWebClient*>(found);
  // Owned from here on: when the name is refused, the nameless client stays
  // with its owner until the owner is freed.
  auto* client = new TWebClient(this);
  client->SetClientAddr(addr);
  return client;
}

TWebClient::TWebClient(TComponent* owner) : TComponent(owner) {
  ChannelIndex = -1;
  Acq = AcqStart;
  Refresh = DefaultRefresh;
}

TWebClients* TWebClient::Clients() const { return static_cast<TWebClients*>(Owner()); }

std::string TWebClient::ClientAddr() const { return NameToAddr(Name()); }

void TWebClient::SetClientAddr(const std::string& addr) { SetName(AddrToName(addr)); }

void TWebClient::ParseQuery(const std::string& queryText) {
  std::string rest = queryText;
  std::string name, value;
  int32_t errorPos = 0;
  // A value that is not a number is stored as far as its digits went.
  while (NextAttr(rest, name, value)) {
    if (name == "channel") {
      ChannelIndex = TextToInt(value, errorPos);
    } else if (name == "acq") {
      Acq = TextToInt(value, errorPos);
      if (errorPos != 0) {
        if (value == "start") Acq = AcqStart;
        else if (value == "stop") Acq = AcqStop;
        else if (value == "update") Acq = AcqUpdate;
      }
    } else if (name == "cmdid") {
      CmdID = TextToInt(value, errorPos);
      // The page that sent this counter showed its image; it is not needed
      // any more.
      DeleteImage();
      CmdID = static_cast<int32_t>(static_cast<uint32_t>(CmdID) + 1u);
    } else if (name == "refresh") {
      Refresh = TextToInt(value, errorPos);
    }
  }
}

TWebClients* WebClients() {
  if (!WebClientsInstance) WebClientsInstance = new TWebClients(nullptr);
  return WebClientsInstance;
}

void WebControluFinalization() {
  TWebClients* clients = WebClientsInstance;
  WebClientsInstance = nullptr;
  delete clients;
}

std::string AddrToName(const std::string& addr) { return "IP" + ReplaceAll(addr, ".", "_"); }

std::string NameToAddr(const std::string& name) {
  return ReplaceAll(name.size() > 2 ? name.substr(2) : std::string(), "_", ".");
}

std::string QueryToText(const std::string& query) {
  return ReplaceAll(ReplaceAll(query, "&amp;", " "), "&", " ");
}

void AnswerWebRequest(const ShortString& clientAddr, const ShortString& query, ShortString& fileName) {
  const std::string queryText = QueryToText(query.Str());
  const std::string addr = clientAddr.Str();
  TWebClient* client = WebClients()->FindOrAddClient(addr);
  const std::string path = client->BuildPage(queryText);
  fileName.Assign(path);
}
