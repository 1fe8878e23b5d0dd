// The remembered login password of a user. It lives in the desktop's keyring
// (the Secret Service, through QtKeychain) under the user's key; only where no
// keyring answers is it kept in the user's store in the program's encoded
// form (login\password2). Passwords older builds left in the store move to
// the keyring at the first read that finds one. Main thread only; each call
// waits for the keyring's answer while the Qt event loop runs.
#pragma once

#include "platform/text/WideString.h"

namespace vx::host {

enum class TKeyringResult {
    Done,      // read, written or removed
    NotFound,  // the keyring holds no entry for the user
    Refused,   // the keyring is there but refused (locked, access denied)
    NoKeyring, // no keyring answered
};

// The keyring entry of a user key (the bare JID naming the user folder).
TKeyringResult KeyringRead(const WideString& user, WideString& password);
TKeyringResult KeyringWrite(const WideString& user, const WideString& password);
TKeyringResult KeyringRemove(const WideString& user);

// The store form of login\password2: UTF-8 bytes in base64 over the program's
// own alphabet, and back.
WideString EncodeStoredPassword(const WideString& password);
WideString DecodeStoredPassword(const WideString& text);

// The remembered password of the current user; empty without one.
WideString GetSavedPassword();
// Remembers the current user's password; an empty one forgets it (keyring
// entry and store keys alike).
void SetSavedPassword(const WideString& password);
// Forgets the remembered password of a user whose saved login goes.
void ForgetSavedPassword(const WideString& user);

} // namespace vx::host
