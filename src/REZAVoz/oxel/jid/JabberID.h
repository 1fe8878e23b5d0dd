// An XMPP address: node, domain and resource, with node escaping and the
// stringprep profiles of XMPP.
#pragma once

#include "platform/text/WideString.h"

namespace vx {

class TJabberID {
public:
    TJabberID() = default;
    // Parses `text`; escaped text is what travels on the wire, unescaped text
    // is what a user typed (its node may hold "@" and "/").
    explicit TJabberID(const WideString& text, bool isEscaped = true);
    // Built from parts (the node already escaped); nothing is prepared and the
    // result does not count as valid.
    TJabberID(const WideString& user, const WideString& domain, const WideString& resource);

    void ParseJID(const WideString& text, bool isEscaped);

    const WideString& raw() const { return _raw; }
    const WideString& user() const { return _user; }
    const WideString& userDisplay() const { return _userDisplay; }
    const WideString& domain() const { return _domain; }
    const WideString& resource() const { return _resource; }
    bool isValid() const { return _valid; }

    // user@domain, or the domain alone.
    WideString jid() const;
    // jid/resource, or jid alone.
    WideString full() const;
    // userDisplay@domain/resource (the slash even without a resource), else jid.
    WideString getDisplayFull() const;

    static WideString applyJEP106(WideStringView node);
    static WideString removeJEP106(WideStringView node);

private:
    WideString _raw;
    WideString _user;
    WideString _userDisplay;
    WideString _domain;
    WideString _resource;
    bool _valid = false;
};

// The stringprep profiles. Each returns false when the profile refuses the
// text (then `out` is the input unchanged).
bool xmpp_nodeprep(const WideString& in, WideString& out);
bool xmpp_nameprep(const WideString& in, WideString& out);
bool xmpp_resourceprep(const WideString& in, WideString& out);

} // namespace vx
