// The page producer: an HTML template whose tags "<#name params>" are
// replaced by the text that the OnHTMLTag handler gives.
//
// Used by the gateway's web module, which carries one producer. A tag that
// the handler leaves alone is replaced by the empty text; text that is not a
// tag (HTML comments included) passes unchanged.
#pragma once

#include <functional>
#include <string>

#include "HTTPApp.h"

enum TTag { tgCustom, tgLink, tgImage, tgTable, tgImageMap, tgObject, tgEmbed };

using THTMLTagEvent = std::function<void(TObject* Sender, TTag Tag, const std::string& TagString,
                                         TStrings* TagParams, std::string& ReplaceText)>;

class TPageProducer : public TCustomContentProducer {
 public:
  using TCustomContentProducer::TCustomContentProducer;
  std::string ClassName() const override { return "TPageProducer"; }
  // The template's text (every line followed by CR LF) with its tags replaced.
  std::string Content() override;
  std::string ContentFromString(const std::string& text);

  TStringList HTMLDoc;
  THTMLTagEvent OnHTMLTag;
};
