// TCapPresence: the own presence, with the entity-capabilities child when the
// preference "client_caps" is on.
#pragma once

#include "REZAVoz/oxel/signals/JabberPres.h"

namespace vx {

class TPrefController;

class TCapPresence : public TJabberPres {
public:
    // `ext` is the session's extension list joined with blanks.
    TCapPresence(const TPrefController& prefs, const WideString& ext);
};

} // namespace vx
