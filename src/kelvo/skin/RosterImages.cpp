// Main thread only. The cache keeps the invariant that the list holds
// AvatarBase + 2 x (number of JIDs) pictures: pairs are added and removed
// together with their JID. A map from name and server to the entry's position
// stands in for a walk of the list at every lookup.
#include "kelvo/skin/RosterImages.h"

#include "REZAVoz/VxREZAVozrary.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/com/GraphicFromPicture.h"
#include "kelvo/core/GrayBitmap.h"
#include "kelvo/core/XMPPSession.h"

#include <QPainter>

namespace vx::host {

namespace {

// Presence show values as the session reports them; 0 (available) needs no case.
constexpr int kShowAway = 1;
constexpr int kShowChat = 2;
constexpr int kShowDnd = 3;
constexpr int kShowXa = 4;
constexpr int kShowOffline = 5;

// The resource is left out, so all resources of a contact share one key and one pair of pictures.
WideString AvatarKey(const TVxXMPPJID& jid) { return jid.UserName + u"@" + WideLowerCase(jid.Host); }

// Reads the session's roster objects; any failure of theirs counts as
// "nothing there".
class TSessionRosterSource : public TVxRosterSource {
public:
    bool Connected() override { return IsXMPPConnected(GetXMPPSession().Get()); }

    // Stays empty when there is no session or user, or when the user's JID can't be read.
    WideString OwnJID() override
    {
        const ComPtr<IVxXMPPSession> session = GetXMPPSession();
        ComPtr<IVxXMPPRosterItem> user;
        WideString jid;
        if (session && Succeeded(session->Get_User(user.ReleaseAndGetAddressOf())) && user)
            (void)user->Get_JID(&jid);
        return jid;
    }

    bool HasItem(const WideString& bareJID) override { return Item(bareJID) != nullptr; }

    int Show(const WideString& bareJID, const WideString& resource) override
    {
        const ComPtr<IVxXMPPRosterItem> item = Item(bareJID);
        if (!item)
            return -1;
        ComPtr<IVxXMPPPresence> presence;
        const HRESULT hr = resource.empty() ? item->Get_Presence(presence.ReleaseAndGetAddressOf())
                                            : item->ResPresence(resource, presence.ReleaseAndGetAddressOf());
        // A failed call must not pass for a show: -1 stays distinct from 0, which means available.
        TVxXMPPPresenceShow show = XMPPswNone;
        if (Failed(hr) || !presence || Failed(presence->Get_Show(&show)))
            return -1;
        return static_cast<int>(show);
    }

    QImage Photo(const WideString& bareJID) override
    {
        const ComPtr<IVxXMPPRosterItem> item = Item(bareJID);
        ComPtr<IVxXMPPVCard> card;
        ComPtr<IVxPicture> photo;
        ComPtr<IVxStream> stream;
        // Each object comes from the one before it, so the order of the tests guards every call.
        // The first failure ends the chain with a null image.
        if (!item || Failed(item->Get_VCard(card.ReleaseAndGetAddressOf())) || !card ||
            Failed(card->Get_Photo(photo.ReleaseAndGetAddressOf())) || !photo ||
            Failed(photo->Get_Stream(stream.ReleaseAndGetAddressOf())) || !stream)
            return {};
        std::string bytes;
        CopyStreamToMemory(stream.Get(), bytes);
        QImage image;
        // Bytes that can't be decoded leave the image null, which callers treat like a contact
        // without a photo.
        image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
        return image;
    }

private:
    // Asks for session and roster anew at each call and keeps neither, so a replaced session is
    // picked up by the next lookup.
    static ComPtr<IVxXMPPRosterItem> Item(const WideString& bareJID)
    {
        const ComPtr<IVxXMPPSession> session = GetXMPPSession();
        ComPtr<IVxXMPPRoster> roster;
        ComPtr<IVxXMPPRosterItem> item;
        if (!session || Failed(session->Get_Roster(roster.ReleaseAndGetAddressOf())) || !roster ||
            Failed(roster->Get_Items(Variant(bareJID), item.ReleaseAndGetAddressOf())))
            return nullptr;
        return item;
    }
};

} // namespace

std::unique_ptr<TVxRosterSource> SessionRosterSource() { return std::make_unique<TSessionRosterSource>(); }

TVxRosterImages::TVxRosterImages(std::unique_ptr<TVxRosterSource> source) : FSource(std::move(source))
{
    // The handles are kept because HandleEvent tells the vCard events from presence changes by
    // them, and the destructor needs them to unhook.
    FPresenceHook = HookEvent(EVENT_XMPP_PRESENCE_CHANGE);
    FVCardFetchHook = HookEvent(EVENT_XMPP_VCARD_FETCHRESULT);
    FVCardUpdateHook = HookEvent(EVENT_XMPP_VCARD_UPDATERESULT);
}

TVxRosterImages::~TVxRosterImages()
{
    UnHookEvent(FVCardUpdateHook);
    UnHookEvent(FVCardFetchHook);
    UnHookEvent(FPresenceHook);
}

void TVxRosterImages::SetImageList(TVxPngImageList* list)
{
    FImageList = list;
    // The fixed pictures must already be in the list and no photo cached yet, since pairs are
    // counted from here. With 18 fixed pictures, pair 0 takes 18 and 19.
    AvatarBase = list ? list->Count() : 0;
}

int TVxRosterImages::GetImageIndex(const WideString& jid)
{
    const WideString bare = JIDWithoutRes(jid);
    const int cached = FindCachedImage(bare, false, false);
    // FindCachedImage gives -1 both for an unknown JID and without a connection. Only the first
    // case may go on to build a picture.
    if (cached >= 0 || !FSource->Connected())
        return cached;
    if (!FSource->HasItem(bare))
        return ImgOnline;
    const int show = FSource->Show(bare, {});
    if (QImage avatar = FImageList ? BuildAvatar(bare) : QImage(); !avatar.isNull()) {
        // Colour first, gray second: FindCachedImage relies on this order when it adds 1 for an
        // offline contact.
        FImageList->Add(avatar);
        GrayOutBitmap(avatar, 255);
        FImageList->Add(avatar);
        // The index entry takes the size before push_back, which is the position the JID is about
        // to get.
        FAvatarIndex.emplace(AvatarKey(StrToJID(bare)), static_cast<int>(FAvatarJIDs.size()));
        FAvatarJIDs.push_back(bare);
        const int count = FImageList->Count();
        // The new pair is the last two pictures: with 20 in the list, 18 is the colour one and 19
        // the gray one.
        return show == kShowOffline ? count - 1 : count - 2;
    }
    // While connected, an offline show on the user's own JID means invisible, not gone.
    if (show == kShowOffline && SameJID(bare, FSource->OwnJID(), true) && FSource->Connected())
        return ImgInvisible;
    return ShowImage(show);
}

int TVxRosterImages::ShowImage(int show)
{
    switch (show) {
    case kShowAway: return ImgAway;
    case kShowChat: return ImgChat;
    case kShowDnd: return ImgDnd;
    case kShowXa: return ImgXa;
    case kShowOffline: return ImgOffline;
    // Takes 0 (available) and also -1, so a contact without a known presence is shown as online.
    default: return ImgOnline;
    }
}

int TVxRosterImages::FindAvatar(const WideString& jid, bool compareResource) const
{
    const TVxXMPPJID parts = StrToJID(jid);
    // Cached JIDs are bare: with resources compared only a bare JID matches.
    if (jid.empty() || (compareResource && !parts.Resource.empty()))
        return -1;
    const auto it = FAvatarIndex.find(AvatarKey(parts));
    return it == FAvatarIndex.end() ? -1 : it->second;
}

void TVxRosterImages::IndexAvatars()
{
    // Erasing a JID moves all later ones down, so their stored positions are rebuilt from scratch.
    FAvatarIndex.clear();
    for (std::size_t i = 0; i < FAvatarJIDs.size(); ++i)
        FAvatarIndex.emplace(AvatarKey(StrToJID(FAvatarJIDs[i])), static_cast<int>(i));
}

int TVxRosterImages::FindCachedImage(const WideString& jid, bool compareResource, bool ignorePresence)
{
    if (!FSource->Connected())
        return -1;
    const int i = FindAvatar(jid, compareResource);
    if (i < 0)
        return -1;
    const WideString bare = JIDWithoutRes(jid);
    // Without a roster item there is no presence to ask for, so the colour picture is used.
    // HandleEvent passes ignorePresence to get the first index of the pair whatever the show.
    if (ignorePresence || !FSource->HasItem(bare))
        return AvatarBase + 2 * i;
    const int show = FSource->Show(bare, SplitJID(jid).Resource);
    // With AvatarBase 18, entry 2 owns pictures 22 and 23, and 23 is returned only for an offline
    // contact. A show of -1 gives 22.
    return show == kShowOffline ? AvatarBase + 2 * i + 1 : AvatarBase + 2 * i;
}

QImage TVxRosterImages::BuildAvatar(const WideString& jid)
{
    const TVxXMPPJID parts = SplitJID(jid);
    const WideString bare = JIDWithoutRes(jid);
    if (!FSource->HasItem(bare))
        return {};
    const QImage photo = FSource->Photo(bare);
    if (photo.isNull())
        return {};
    // Follows the resource in the JID passed in: GetImageIndex passes a bare one, while
    // HandleEvent passes the event's JID as it is.
    const int show = FSource->Show(bare, parts.Resource);
    const int width = FImageList ? FImageList->Width() : 20;
    const int height = FImageList ? FImageList->Height() : 20;
    // This format has no alpha channel, so transparent parts of a photo show the white fill.
    QImage avatar(width, height, QImage::Format_RGB888);
    avatar.fill(Qt::white);
    QPainter painter(&avatar);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, width, height), photo);
    int overlay = -1;
    switch (show) {
    case kShowAway: overlay = ImgAwayOverlay; break;
    case kShowChat: overlay = ImgChatOverlay; break;
    case kShowDnd: overlay = ImgDndOverlay; break;
    case kShowXa: overlay = ImgXaOverlay; break;
    // Available, offline and unknown get no sign; the gray twin marks offline.
    default: break;
    }
    // Drawn unscaled at the corner, which fits because the list keeps its pictures at the avatar's
    // size. An overlay index beyond the list yields a null image and draws nothing.
    if (overlay >= 0 && FImageList)
        painter.drawImage(0, 0, FImageList->Get(overlay));
    return avatar;
}

bool TVxRosterImages::HandleEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant*)
{
    // A vCard event with a nonzero lParam leaves the cached pair untouched. Presence events skip
    // this test.
    if ((HookHandle == FVCardFetchHook || HookHandle == FVCardUpdateHook) && lParam.ToInt32() != 0)
        return false;
    const WideString jid = wParam.ToString();
    // Presence must be ignored here: for an offline contact the index would otherwise be the gray
    // picture's, and the two replacements would spill into the next pair.
    const int index = FindCachedImage(jid, false, true);
    // Contacts that aren't cached are left alone; GetImageIndex builds their pair when it is next
    // asked.
    if (index < 0 || !FImageList)
        return false;
    QImage avatar = BuildAvatar(jid);
    if (!avatar.isNull()) {
        FImageList->Replace(index, avatar);
        GrayOutBitmap(avatar, 255);
        FImageList->Replace(index + 1, avatar);
        return false;
    }
    // The photo is gone, so the entry goes too. Walking backwards keeps the positions still to be
    // visited valid after an erase.
    for (auto i = FAvatarJIDs.size(); i-- > 0;)
        if (SameJID(FAvatarJIDs[i], jid, false))
            FAvatarJIDs.erase(FAvatarJIDs.begin() + static_cast<std::ptrdiff_t>(i));
    // Done before the deletions, because Delete emits Changed and a slot may look up pictures at
    // once.
    IndexAvatars();
    FImageList->Delete(index);
    // The same index again: the first deletion moved the gray twin down into it. For a pair at 20
    // and 21, picture 21 has become 20.
    FImageList->Delete(index);
    return false;
}

} // namespace vx::host
