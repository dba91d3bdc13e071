// A document whose content is locked to devices or accounts (DRM): no
// password opens it. It is a password failure for hosts (the document is
// encrypted), whose message stays "protected by DRM".
#pragma once
#include "framework/Exception.h"

namespace docsift {

class EDRMProtected : public Exception, public EPasswordFailure {
public:
  EDRMProtected() : Exception("protected by DRM") {}
};

}  // namespace docsift
