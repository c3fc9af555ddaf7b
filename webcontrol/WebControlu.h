// The web clients of the SvdWeb library: TWebClients (one per process, the
// library's settings, the owner of the clients) and TWebClient (one per
// client address: what the query sets and the working state of one page).
//
// Used by the export WebRequestAnswer (SvdWeb.cpp), the control page
// (ControlPage.cpp), the page addresses (PageAddresses.cpp) and the exchange
// with the data station program (station/HostMsg.cpp).
//
// Lifetime: WebClientsInstance is created by the first call of the export and
// freed by WebControluFinalization when the library unloads; only that
// destruction saves the settings, so a library unloaded without a call
// writes nothing. A client lives until the TWebClients is freed.
#pragma once

#include <cstdint>
#include <string>

#include "vcl/Classes.h"
#include "vcl/System.h"
#include "win32/winversion.h"

class TPipeClient;
class TWebClient;

// Acquisition actions (TWebClient::Acq).
inline constexpr int32_t AcqStop = 0;
inline constexpr int32_t AcqStart = 1;
inline constexpr int32_t AcqUpdate = 2;
// Refresh period of a new client, and the shortest period a refresh line
// carries, in seconds.
inline constexpr int32_t DefaultRefresh = 20;
inline constexpr int32_t MinRefresh = 5;

// The library's settings file lives beside the library (or in the current
// folder); these are the values a first save writes.
#ifdef _WIN32
inline constexpr const char* DefaultHtmlRootDir = "C:\\Program Files\\Apache Group\\Apache\\htdocs\\";
inline constexpr const char* DefaultSvdExePathName = "C:\\Program Files\\SORVEDALE\\SORVEDALE.exe";
#else
inline constexpr const char* DefaultHtmlRootDir = "/var/www/html/";
inline constexpr const char* DefaultSvdExePathName = "/opt/SORVEDALE/SORVEDALE";
#endif
inline constexpr const char* DefaultSvdSubDir = "Svd";

class TWebClients : public TComponent {
  SVD_PUBLISHED_CLASS(TWebClients)

 public:
  // Takes the defaults, registers the window message and loads the
  // settings; a failed load leaves the constructor (nothing is saved then).
  explicit TWebClients(TComponent* owner);
  // Saves the settings, then frees the clients.
  ~TWebClients() override;

  // The client of `addr`, created and named on first sight.
  TWebClient* FindOrAddClient(const std::string& addr);
  // The server's local IP address, learnt once (while not empty).
  std::string LocalIP();
  // HtmlRootDir + SvdSubDir + PathDelim.
  std::string ImageDir() const;

  // Published, in this order after Name and Tag: HtmlRootDir, SvdSubDir,
  // SvdExePathName.
  std::string SvdSubDir;
  std::string HtmlRootDir;
  std::string SvdExePathName;
  std::string LocalIPCache;
  // The registered window message "SORVEDALE"; 0 when registration failed.
  uint32_t HostMsgID = 0;
};

class TWebClient : public TComponent {
  SVD_PUBLISHED_CLASS(TWebClient)

 public:
  explicit TWebClient(TComponent* owner);

  TWebClients* Clients() const;
  std::string ClientAddr() const;
  // Names the client after `addr`; raises EComponentError when the name is
  // not an identifier (an address holding ":" or "-").
  void SetClientAddr(const std::string& addr);

  // Query parsing (ControlPage.cpp): applies the query text to ChannelIndex,
  // Acq, CmdID and Refresh.
  void ParseQuery(const std::string& queryText);

  // The control page (ControlPage.cpp): builds, exchanges, saves; returns
  // the page file's full path (at most 255 characters).
  std::string BuildPage(const std::string& queryText);
  void AddLine(const std::string& line);
  std::string CheckedAttr(bool checked) const;
  void AddHeader();
  bool AddChannelSelect();
  void AddAcqRadios();
  void AddFooter();
  void DeleteImage();

  // The exchange with the data station program (station/HostMsg.cpp): sends
  // the text of `msg` and leaves the reply in it; failures become "ER "
  // replies, and a broadcast that no window answered leaves no reply (empty
  // text). `capacity` is the most characters the reply may have. `slot` is
  // the message slot of the shared block that the exchange goes through:
  // its address travels in the broadcast, and the reply is copied out of it
  // as soon as the broadcast returns; on the pipe it only receives a copy of
  // the reply. Nothing is read back from the slot after that, since the
  // ring may hand it to another request at any time. Without a slot, `msg`
  // is itself the buffer that travels.
  void SendHostMsg(int32_t msgCode, ShortString& msg, int32_t capacity, ShortString* slot = nullptr);

  // Page addresses and image names (PageAddresses.cpp).
  std::string FormActionURL() const;
  std::string QueryParams() const;
  std::string ImageSuffix() const;
  std::string ImageDir() const;
  std::string ImagePath() const;
  std::string ImageURL() const;

  // Published, in this order after Name and Tag: ChannelIndex, Acq, CmdID,
  // Refresh (never saved).
  int32_t ChannelIndex = -1;
  int32_t Acq = AcqStart;
  // Exist only while BuildPage runs; nullptr otherwise.
  TStringList* PageLines = nullptr;
  TStringList* ChannelNames = nullptr;
  int32_t CmdID = 0;
  int32_t Refresh = DefaultRefresh;
  OSVERSIONINFOA VersionInfo{};
  // The pipe of the message in progress; nullptr outside SendHostMsg.
  TPipeClient* HostPipe = nullptr;
};

// The process's TWebClients, nullptr before the first call.
extern TWebClients* WebClientsInstance;
// WebClientsInstance, created (and its settings loaded) on first use.
TWebClients* WebClients();
// Frees WebClientsInstance when there is one (saving the settings).
void WebControluFinalization();

// "IP" + the address with every "." made "_"; and back: the name without
// its first two characters, every "_" made ".".
std::string AddrToName(const std::string& addr);
std::string NameToAddr(const std::string& name);

// The query text of a request's query string: every "&amp;", then every
// "&", becomes one blank.
std::string QueryToText(const std::string& query);

// The work of the export WebRequestAnswer: the query text, the client of the
// address, its page; the page path goes into `fileName` only at the end, so
// an exception leaves the buffer as the caller filled it.
void AnswerWebRequest(const ShortString& clientAddr, const ShortString& query, ShortString& fileName);
