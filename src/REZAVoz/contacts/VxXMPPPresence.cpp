#include "REZAVoz/contacts/VxXMPPPresence.h"

#include "REZAVoz/oxel/prefs/JabberProfile.h"
#include "REZAVoz/oxel/session/Avatar.h"
#include "REZAVoz/oxel/session/AvatarCache.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/xml/XMLDateTime.h"
#include "REZAVoz/session/VxXMPPIQ.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxPicture.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"

namespace vx {

namespace {

// The core session after a wait for the server: it may have disconnected meanwhile.
TJabberSession& Connected()
{
    TJabberSession& core = CoreSession();
    if (!core.GetActive())
        RaiseHResult(XMPP_E_NOT_CONNECTED);
    return core;
}

// The privacy object of the login, through the session the host found.
ComPtr<IVxXMPPPrivacy> LoginPrivacy()
{
    const ComPtr<IVxXMPPSession> session = XMPPService().As<IVxXMPPSession>();
    ComPtr<IVxXMPPPrivacy> privacy;
    if (session)
        OleCheck(session->Get_Privacy(privacy.ReleaseAndGetAddressOf()));
    if (!privacy)
        RaiseHResult(XMPP_E_NOT_CONNECTED);
    return privacy;
}

// The show text as the wire carries it: plain availability has no "show".
WideString WireShow(TVxXMPPPresenceShow show)
{
    return show == XMPPswNone ? WideString() : WideString(C_PRESENCE_SHOW_ARRAY[show]);
}

} // namespace

TVxXMPPPresenceShow ShowOfText(WideStringView text)
{
    for (std::int32_t i = 0; i < 6; ++i)
        if (WideSameText(text, C_PRESENCE_SHOW_ARRAY[i]))
            return static_cast<TVxXMPPPresenceShow>(i);
    return XMPPswNone;
}

TVxXMPPPresence::TVxXMPPPresence(const WideString& fullJID, bool isSelf)
    : FFullJID(fullJID), FIsSelf(isSelf), FPicture(MakeCom<TVxPicture>())
{
    if (!FIsSelf)
        return;
    OleCheck(RegisterEvent(EVENT_XMPP_PRESENCE_CHANGE, &FEHPresenceChange));
    if (const HRESULT hr = RegisterEvent(EVENT_XMPP_PRESENCE_CHANGE_PHOTO, &FEHImageChange); Failed(hr)) {
        RemoveEvent(FEHPresenceChange);
        OleCheck(hr);
    }
}

TVxXMPPPresence::~TVxXMPPPresence()
{
    for (std::int32_t handle : {FEHPresenceChange, FEHImageChange})
        if (handle != 0)
            RemoveEvent(handle);
}

void TVxXMPPPresence::CheckSelf() const
{
    if (!FIsSelf)
        RaiseHResult(E_FAIL);
}

void TVxXMPPPresence::FirePresenceChanged(bool photo)
{
    const Variant who(FFullJID);
    if (photo)
        FireAsyncNoResultEvent(FEHImageChange, who, Variant());
    FireAsyncNoResultEvent(FEHPresenceChange, Variant(CoreSession().GetFullJid()), Variant());
}

HRESULT TVxXMPPPresence::ChangePresence(const WideString& valStatus, std::int32_t valPriority,
                                        TVxXMPPPresenceShow valShow)
{
    return SafeCall([&] {
        CheckSelf();
        // The privacy changes wait for the server, pumping messages: a
        // disconnect may release us meanwhile.
        const ComPtr<TVxXMPPPresence> keep(this);
        if (valShow < XMPPswNone || valShow > XMPPswOffline)
            RaiseHResult(E_INVALIDARG);
        Connected();
        const ComPtr<IVxXMPPPrivacy> privacy = FPrivacy ? FPrivacy : LoginPrivacy();
        if (valShow == XMPPswOffline) {
            ComPtr<IVxXMPPPrivacyList> list;
            OleCheck(privacy->New(kInvisibleList, list.ReleaseAndGetAddressOf()));
            ComPtr<IVxXMPPPrivacyItem> item;
            OleCheck(list->Add(XMPPpiNone, WideString(), VARIANT_FALSE, 1, item.ReleaseAndGetAddressOf()));
            ComPtr<IVxXMPPPrivacyItem> first;
            OleCheck(list->Get_Items(0, first.ReleaseAndGetAddressOf()));
            OleCheck(first->Set_OptionPresenceOut(VARIANT_TRUE));
            // Both wait for the server: invisible only once it took the list.
            // Nothing is sent before the list is saved.
            OleCheck(list->Update());
            if (!FInvisible) {
                // Contacts learn that we left before the list hides us: once
                // it is active, it holds back this presence too.
                TXMLTag gone(u"presence");
                gone.setAttribute(u"type", u"unavailable");
                Connected().SendElement(gone);
                // When the list is refused or not confirmed in time, the
                // presence the contacts saw before stands again.
                if (const HRESULT active = privacy->Active(kInvisibleList); Failed(active)) {
                    if (MainSession && MainSession->GetActive())
                        MainSession->setPresence(MainSession->Show(), MainSession->Status(), MainSession->Priority());
                    OleCheck(active);
                }
            } else {
                OleCheck(privacy->Active(kInvisibleList));
            }
            FInvisible = true;
            TJabberSession& now = Connected();
            now.setPresence(WideString(), valStatus, valPriority);
        } else {
            if (FInvisible) {
                // A list in use cannot be removed: it is declined first.
                OleCheck(privacy->Active(WideString()));
                FInvisible = false;
            }
            // The list no longer hides this resource, so the chosen presence
            // goes out whatever becomes of the list: a server refuses to
            // remove it while another resource uses it or while it is the
            // default list. That refusal is the call's result.
            const HRESULT removed = privacy->Remove(kInvisibleList);
            Connected().setPresence(WireShow(valShow), valStatus, valPriority);
            FirePresenceChanged(false);
            OleCheck(removed);
            return;
        }
        FirePresenceChanged(false);
    });
}

HRESULT TVxXMPPPresence::ChangeImage(const WideString& valFilePath)
{
    return SafeCall([&] {
        CheckSelf();
        TJabberSession& core = CoreSession();
        TJabberProfile* profile = core.Profile();
        if (!valFilePath.empty()) {
            auto avatar = std::make_unique<TAvatar>();
            try {
                avatar->LoadFromFile(std::filesystem::path(WideToUtf8(valFilePath)));
            } catch (...) {
                RaiseHResult(XMPP_E_INVALID_PICTURE);
            }
            if (!avatar->Valid)
                RaiseHResult(XMPP_E_INVALID_PICTURE);
            if (avatar->Data().size() > kMaxAvatarBase64)
                RaiseHResult(XMPP_E_PICTURE_TOO_LARGE);
            FAvatar = std::move(avatar);
            if (profile) {
                // The data too: peers asking for the picture are answered from it.
                profile->Avatar = Utf8ToWide(FAvatar->Data());
                profile->AvatarHash = Utf8ToWide(FAvatar->getHash());
                profile->AvatarMime = Utf8ToWide(FAvatar->getMimeType());
            }
            if (core.GetActive())
                core.setPresence(core.Show(), core.Status(), core.Priority());
            FirePresenceChanged(true);
            FPicture->LoadFromData(FAvatar->Bytes());
            TXMLTag notice(u"avatar");
            notice.setAttribute(u"jid", FFullJID);
            core.FireEvent("/session/avatars", &notice);
            return;
        }
        FAvatar.reset();
        if (profile) {
            profile->Avatar.clear();
            profile->AvatarHash.clear();
            profile->AvatarMime.clear();
        }
        if (core.GetActive())
            core.setPresence(core.Show(), core.Status(), core.Priority());
        FPicture->Stream().SetSize(0);
        FirePresenceChanged(true);
    });
}

HRESULT TVxXMPPPresence::Get_Status(WideString* result)
{
    return SafeCall([&] {
        result->clear();
        if (FIsSelf) {
            *result = CoreSession().Status();
            return;
        }
        const TVxXMPPJID jid = StrToJID(FFullJID);
        if (const TJabberPres* pres = CoreSession().PPDB().FindPres(jid.UserName + u"@" + jid.Host, jid.Resource))
            *result = pres->Status;
    });
}

HRESULT TVxXMPPPresence::Get_Priority(std::int32_t* result)
{
    return SafeCall([&] {
        if (FIsSelf) {
            *result = CoreSession().Priority();
            return;
        }
        const TVxXMPPJID jid = StrToJID(FFullJID);
        if (const TJabberPres* pres = CoreSession().PPDB().FindPres(jid.UserName + u"@" + jid.Host, jid.Resource))
            *result = pres->Priority();
    });
}

HRESULT TVxXMPPPresence::Get_Show(TVxXMPPPresenceShow* result)
{
    return SafeCall([&] {
        TJabberSession& core = CoreSession();
        if (FIsSelf) {
            *result = !core.GetActive() || FInvisible ? XMPPswOffline : ShowOfText(core.Show());
            return;
        }
        const TVxXMPPJID jid = StrToJID(FFullJID);
        const TJabberPres* pres = core.PPDB().FindPres(jid.UserName + u"@" + jid.Host, jid.Resource);
        *result = !pres || WideSameText(pres->PresType, u"unavailable") ? XMPPswOffline : ShowOfText(pres->Show);
    });
}

HRESULT TVxXMPPPresence::Get_Stamp(double* result)
{
    return SafeCall([&] { *result = NowLocal(); });
}

HRESULT TVxXMPPPresence::Get_HeadImage(IVxPicture** result)
{
    return SafeCall([&] {
        *result = nullptr;
        if (FIsSelf) {
            if (FPicture->Stream().Size() > 0)
                *result = FPicture.As<IVxPicture>().Detach();
            return;
        }
        const TAvatar* avatar = Avatars ? Avatars->Find(FFullJID) : nullptr;
        if (!avatar || !avatar->Valid || avatar->Bytes().empty())
            return;
        FPicture->LoadFromData(avatar->Bytes());
        *result = FPicture.As<IVxPicture>().Detach();
    });
}

} // namespace vx
