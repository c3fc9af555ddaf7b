// The addresses the control page carries (form action, refresh query, image
// URL) and the names of the chromatogram images (folder and file).
//
// File paths use PathDelim, URLs always "/". HtmlRootDir is joined to
// SvdSubDir with nothing between them, so it must end with a delimiter (its
// default does). The image names carry CmdID: every command gives a new file
// name and URL, and the query parser deletes the previous page's image by it.
#include <string>

#include "net/IdIPWatch.h"
#include "webcontrol/WebControlu.h"

std::string TWebClients::LocalIP() {
  if (LocalIPCache.empty()) {
    TIdIPWatch watch(nullptr);
    // An empty answer is not kept: the next call asks again.
    LocalIPCache = watch.LocalIP();
  }
  return LocalIPCache;
}

std::string TWebClients::ImageDir() const { return HtmlRootDir + SvdSubDir + PathDelim; }

std::string TWebClient::FormActionURL() const {
  return "http://" + Clients()->LocalIP() + "/cgi-bin/SvdCGI.exe";
}

std::string TWebClient::QueryParams() const {
  return "?cmdid=" + IntToStr(CmdID) + "&amp;channel=" + IntToStr(ChannelIndex) + "&amp;acq=" + IntToStr(Acq) +
         "&amp;refresh=" + IntToStr(Refresh);
}

std::string TWebClient::ImageSuffix() const { return "_" + IntToStr(CmdID); }

std::string TWebClient::ImageDir() const { return Clients()->ImageDir(); }

std::string TWebClient::ImagePath() const { return ImageDir() + Name() + ImageSuffix() + ".png"; }

std::string TWebClient::ImageURL() const {
  return "http://" + Clients()->LocalIP() + "/" + Clients()->SvdSubDir + "/" + Name() + ImageSuffix() + ".png";
}
