// TVxXMPPPresence: the presence of one address (a contact's resource, a
// contact, or the own account). A contact's object reads the core presence
// database at every call; the own account's object reads the core session and
// changes the own presence, the invisible mode (a privacy list) and the own
// head image. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/oxel/session/HiddenGate.h"
#include "REZAVoz/session/VxModuleObject.h"
#include "REZAVoz/session/VxXMPPVCard.h"
#include "VxCommon/VxComObj.h"

#include <memory>

namespace vx {

class TAvatar;
class TVxPicture;

// The show of a text of C_PRESENCE_SHOW_ARRAY (letter case ignored); XMPPswNone for any other text.
TVxXMPPPresenceShow ShowOfText(WideStringView text);

// The privacy list that hides the own presence.
inline constexpr const char16_t* kInvisibleList = kHidingList;
// The program's block list, whose rules the invisible list carries.
inline constexpr char16_t kBlockList[] = u"block";

// The longest base64 text of a head image.
inline constexpr std::size_t kMaxAvatarBase64 = 54613;

class TVxXMPPPresence : public VxImplements<TVxDispatchObject, IVxXMPPPresence> {
public:
    // The own account's object registers the two presence events it fires.
    TVxXMPPPresence(const WideString& fullJID, bool isSelf);
    ~TVxXMPPPresence() override;

    HRESULT ChangePresence(const WideString& valStatus, std::int32_t valPriority,
                           TVxXMPPPresenceShow valShow) override;
    HRESULT ChangeImage(const WideString& valFilePath) override;
    HRESULT Get_Status(WideString* result) override;
    HRESULT Get_Priority(std::int32_t* result) override;
    HRESULT Get_Show(TVxXMPPPresenceShow* result) override;
    HRESULT Get_Stamp(double* result) override;
    HRESULT Get_HeadImage(IVxPicture** result) override;

    // The server accepted the list that hides the own presence, and it is active.
    bool Invisible() const noexcept { return FInvisible; }
    // While invisible: the address gets our presence (the list lets it
    // through, the core sends it our changes) or no longer. Waits for the
    // server; a refusal raises. Nothing while visible.
    void ShowWhileHidden(const WideString& jid, bool shown);
    // The privacy object the invisible mode uses instead of the login's
    // (found through the session service); for hosts without that service.
    void UsePrivacy(ComPtr<IVxXMPPPrivacy> privacy) { FPrivacy = std::move(privacy); }

private:
    void CheckSelf() const;
    // The invisible list anew: presence out allowed to each address shown
    // while hidden, then held back from everyone; saved on the server.
    void SaveInvisibleList(IVxXMPPPrivacy& privacy);
    void FirePresenceChanged(bool photo);

    WideString FFullJID;
    bool FIsSelf = false;
    bool FInvisible = false;
    ComPtr<TVxPicture> FPicture;
    ComPtr<IVxXMPPPrivacy> FPrivacy;
    std::unique_ptr<TAvatar> FAvatar;
    std::int32_t FEHPresenceChange = 0;
    std::int32_t FEHImageChange = 0;
    TVxModuleObject FModuleObject;
};

} // namespace vx
