// The network component set's debug log, as the gateway's web module carries
// it: a component that stays inactive and writes nothing. Nothing calls it;
// it exists so the module holds the components that it was designed with.
#pragma once

#include "vcl/Classes.h"

class TIdLogDebug : public TComponent {
 public:
  explicit TIdLogDebug(TComponent* owner) : TComponent(owner) {}
  std::string ClassName() const override { return "TIdLogDebug"; }
  bool Active = false;
};
