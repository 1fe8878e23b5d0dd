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

#include <algorithm>
#include <string>
#include <vector>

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

// A rule of the block list, carried into the list made active while hidden.
struct TBlockRule {
    TVxXMPPPrivacyItemType type = XMPPpiNone;
    WideString value;
    bool allow = false, message = false, presenceIn = false, presenceOut = false, iq = false;
};

// The rules of the block list (the default list of the program's logins):
// an active list replaces the default one for the session, so the list that
// hides the user carries them first, or blocked contacts would reach the
// hidden user again. None without that list.
std::vector<TBlockRule> BlockRules(IVxXMPPPrivacy& privacy)
{
    std::vector<TBlockRule> rules;
    ComPtr<IVxXMPPPrivacyList> block;
    if (Failed(privacy.Get_Lists(Variant(WideString(kBlockList)), block.ReleaseAndGetAddressOf())) || !block)
        return rules;
    std::int32_t count = 0;
    OleCheck(block->Get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IVxXMPPPrivacyItem> item;
        OleCheck(block->Get_Items(i, item.ReleaseAndGetAddressOf()));
        TBlockRule rule;
        WordBool flag = VARIANT_FALSE;
        OleCheck(item->Get_Types(&rule.type));
        OleCheck(item->Get_Value(&rule.value));
        OleCheck(item->Get_Allow(&flag));
        rule.allow = flag != VARIANT_FALSE;
        OleCheck(item->Get_OptionMessage(&flag));
        rule.message = flag != VARIANT_FALSE;
        OleCheck(item->Get_OptionPresenceIn(&flag));
        rule.presenceIn = flag != VARIANT_FALSE;
        OleCheck(item->Get_OptionPresenceOut(&flag));
        rule.presenceOut = flag != VARIANT_FALSE;
        OleCheck(item->Get_OptionIQ(&flag));
        rule.iq = flag != VARIANT_FALSE;
        rules.push_back(std::move(rule));
    }
    return rules;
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
        // The choice holds at once: what is sent during the round trips
        // below passes the session's gate as the user's chosen status says.
        CoreSession().ChooseHidden(valShow == XMPPswOffline);
        if (valShow == XMPPswOffline) {
            // Both wait for the server: invisible only once it took the list.
            // Contacts learn that we left before the list hides us: once it
            // is active, it holds back this presence too. When the list is
            // refused or not confirmed in time, the user asked to be hidden
            // and the server cannot hide: the user stays unavailable to
            // everyone, and the refusal is the call's result (the host says why).
            const auto leave = [&] {
                if (!FInvisible)
                    Connected().setPresence(u"unavailable", valStatus, valPriority);
            };
            try {
                SaveInvisibleList(*privacy);
            } catch (...) {
                if (MainSession && MainSession->GetActive())
                    leave();
                throw;
            }
            leave();
            OleCheck(privacy->Active(kInvisibleList));
            FInvisible = true;
            TJabberSession& now = Connected();
            now.SetServerHides(true);
            now.setPresence(WideString(), valStatus, valPriority);
        } else {
            if (FInvisible) {
                // A list in use cannot be removed: it is declined first. A
                // refusal leaves the user hidden, as chosen before.
                if (const HRESULT declined = privacy->Active(WideString()); Failed(declined)) {
                    CoreSession().ChooseHidden(true);
                    OleCheck(declined);
                }
                FInvisible = false;
                CoreSession().SetServerHides(false);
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

void TVxXMPPPresence::SaveInvisibleList(IVxXMPPPrivacy& privacy)
{
    ComPtr<IVxXMPPPrivacyList> list;
    OleCheck(privacy.New(kInvisibleList, list.ReleaseAndGetAddressOf()));
    // Built anew each time: a list kept on the server from an earlier
    // session may still let our presence through to a room left since.
    OleCheck(list->Clear());
    std::int32_t order = 1;
    for (const TBlockRule& rule : BlockRules(privacy)) {
        ComPtr<IVxXMPPPrivacyItem> copy;
        OleCheck(list->Add(rule.type, rule.value, rule.allow ? VARIANT_TRUE : VARIANT_FALSE, order++,
                           copy.ReleaseAndGetAddressOf()));
        OleCheck(copy->Set_OptionMessage(rule.message ? VARIANT_TRUE : VARIANT_FALSE));
        OleCheck(copy->Set_OptionPresenceIn(rule.presenceIn ? VARIANT_TRUE : VARIANT_FALSE));
        OleCheck(copy->Set_OptionPresenceOut(rule.presenceOut ? VARIANT_TRUE : VARIANT_FALSE));
        OleCheck(copy->Set_OptionIQ(rule.iq ? VARIANT_TRUE : VARIANT_FALSE));
    }
    if (MainSession)
        for (const WideString& jid : MainSession->AvailJids()) {
            ComPtr<IVxXMPPPrivacyItem> allowed;
            OleCheck(list->Add(XMPPpiJID, jid, VARIANT_TRUE, order++, allowed.ReleaseAndGetAddressOf()));
            OleCheck(allowed->Set_OptionPresenceOut(VARIANT_TRUE));
        }
    ComPtr<IVxXMPPPrivacyItem> everyone;
    OleCheck(list->Add(XMPPpiNone, WideString(), VARIANT_FALSE, order, everyone.ReleaseAndGetAddressOf()));
    OleCheck(everyone->Set_OptionPresenceOut(VARIANT_TRUE));
    OleCheck(list->Update());
}

void TVxXMPPPresence::ShowWhileHidden(const WideString& jid, bool shown)
{
    CheckSelf();
    if (!FInvisible || !MainSession || !MainSession->GetActive())
        return;
    const std::vector<WideString>& avails = MainSession->AvailJids();
    const bool listed = std::find(avails.begin(), avails.end(), jid) != avails.end();
    if (listed == shown)
        return;
    if (!shown) {
        // Taken out without a wait (a room's departure arrives in a
        // callback): the list and its activation go in order, nothing of
        // ours goes to that address after them.
        std::vector<TBlockRule> blocked;
        if (const ComPtr<IVxXMPPPrivacy> privacy = FPrivacy ? FPrivacy : LoginPrivacy())
            blocked = BlockRules(*privacy);
        MainSession->removeAvailJid(jid);
        auto list = std::make_unique<TXMLTag>(u"iq");
        list->setAttribute(u"type", u"set");
        list->setAttribute(u"id", MainSession->generateID());
        TXMLTag* named = list->AddTagNS(u"query", u"jabber:iq:privacy")->AddTag(u"list");
        named->setAttribute(u"name", kInvisibleList);
        std::int32_t order = 1;
        const auto item = [&](const WideString& value, bool allow) {
            TXMLTag* rule = named->AddTag(u"item");
            if (!value.empty()) {
                rule->setAttribute(u"type", u"jid");
                rule->setAttribute(u"value", value);
            }
            rule->setAttribute(u"action", allow ? u"allow" : u"deny");
            rule->setAttribute(u"order", Utf8ToWide(std::to_string(order++)));
            rule->AddTag(u"presence-out");
        };
        for (const TBlockRule& rule : blocked) {
            TXMLTag* copy = named->AddTag(u"item");
            if (rule.type != XMPPpiNone) {
                copy->setAttribute(u"type", rule.type == XMPPpiJID     ? u"jid"
                                            : rule.type == XMPPpiGroup ? u"group"
                                                                       : u"subscription");
                copy->setAttribute(u"value", rule.value);
            }
            copy->setAttribute(u"action", rule.allow ? u"allow" : u"deny");
            copy->setAttribute(u"order", Utf8ToWide(std::to_string(order++)));
            if (rule.message)
                copy->AddTag(u"message");
            if (rule.presenceIn)
                copy->AddTag(u"presence-in");
            if (rule.presenceOut)
                copy->AddTag(u"presence-out");
            if (rule.iq)
                copy->AddTag(u"iq");
        }
        for (const WideString& other : MainSession->AvailJids())
            item(other, true);
        item(WideString(), false);
        MainSession->SendTag(std::move(list));
        auto active = std::make_unique<TXMLTag>(u"iq");
        active->setAttribute(u"type", u"set");
        active->setAttribute(u"id", MainSession->generateID());
        active->AddTagNS(u"query", u"jabber:iq:privacy")->AddTag(u"active")->setAttribute(u"name", kInvisibleList);
        MainSession->SendTag(std::move(active));
        return;
    }
    // The wait for the server pumps messages: a disconnect may release us meanwhile.
    const ComPtr<TVxXMPPPresence> keep(this);
    const ComPtr<IVxXMPPPrivacy> privacy = FPrivacy ? FPrivacy : LoginPrivacy();
    MainSession->addAvailJid(jid);
    try {
        SaveInvisibleList(*privacy);
        // The server reads an active list anew when it is made active again.
        if (FInvisible && MainSession && MainSession->GetActive())
            OleCheck(privacy->Active(kInvisibleList));
    } catch (...) {
        if (MainSession)
            MainSession->removeAvailJid(jid);
        throw;
    }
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
