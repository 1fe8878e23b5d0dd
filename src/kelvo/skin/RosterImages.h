// The pictures of contacts in the program's trees: the fixed roster images
// by presence, and a cache of contact photos, each a pair of a colour
// picture and its gray twin in the roster image list. Main thread only.
#pragma once

#include "kelvo/com/EventController.h"
#include "kelvo/skin/PngImageList.h"

#include <QImage>

#include <memory>
#include <unordered_map>
#include <vector>

namespace vx::host {

// What the pictures need of the XMPP session: the roster, presences and
// photos. The program's source asks the session service.
class TVxRosterSource {
public:
    virtual ~TVxRosterSource() = default;
    virtual bool Connected() = 0;
    // The session user's own JID (bare).
    virtual WideString OwnJID() = 0;
    virtual bool HasItem(const WideString& bareJID) = 0;
    // The show (0 available .. 5 offline) of the contact's presence for the
    // resource (the bare JID's for an empty one); -1 without item or presence.
    virtual int Show(const WideString& bareJID, const WideString& resource) = 0;
    // The photo of the contact's card; a null image without one.
    virtual QImage Photo(const WideString& bareJID) = 0;
};

// The source over the default "/service/protocol/xmpp" session.
std::unique_ptr<TVxRosterSource> SessionRosterSource();

class TVxRosterImages : public TVxEventListen {
public:
    // Hooks "/event/xmpp/presence/change", "/event/xmpp/vcard/fetchresult"
    // and "/event/xmpp/vcard/updateresult".
    explicit TVxRosterImages(std::unique_ptr<TVxRosterSource> source = SessionRosterSource());
    ~TVxRosterImages() override;

    // Binds the list (not owned); its picture count becomes AvatarBase.
    void SetImageList(TVxPngImageList* list);
    // The picture of a contact: its cached photo, else by its show; -1 while
    // the session is not connected.
    int GetImageIndex(const WideString& jid);
    // The fixed picture of a show (0 available .. 5 offline), as a contact
    // without a photo shows it.
    static int ShowImage(int show);
    // The cached picture of the JID, or -1.
    int FindCachedImage(const WideString& jid, bool compareResource, bool ignorePresence);
    // The contact's photo at the list's size with the overlay of its show;
    // a null image without item or photo.
    QImage BuildAvatar(const WideString& jid);
    // Brings a cached pair up to date; never handles the event.
    bool HandleEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult);

    // Bare JIDs of the cached photos: entry i owns pictures AvatarBase + 2i
    // and AvatarBase + 2i + 1 (gray).
    const std::vector<WideString>& AvatarJIDs() const { return FAvatarJIDs; }

    static constexpr int ImgAwayOverlay = 1;
    static constexpr int ImgDndOverlay = 2;
    static constexpr int ImgChatOverlay = 0;
    static constexpr int ImgOnline = 6;
    static constexpr int ImgOffline = 11;
    static constexpr int ImgChat = 7;
    static constexpr int ImgAway = 8;
    static constexpr int ImgDnd = 9;
    static constexpr int ImgXa = 10;
    static constexpr int ImgGroupClosed = 5;
    static constexpr int ImgGroupOpen = 4;
    static constexpr int ImgInvisible = 14;
    static constexpr int ImgXaOverlay = 3;
    static constexpr int ImgPersonBlue = 15;
    static constexpr int ImgPersonGray = 17;
    static constexpr int ImgPersonYellow = 16;
    static constexpr int ImgRoom = 12;
    static constexpr int ImgRoomAlt = 13;
    int AvatarBase = 0;

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override
    {
        return HandleEvent(HookHandle, wParam, lParam, pValResult);
    }

private:
    // The position of the JID's entry in the JID list, or -1; entries are
    // found by name and server (in any letter case), as SameJID compares.
    int FindAvatar(const WideString& jid, bool compareResource) const;
    void IndexAvatars();

    std::int32_t FPresenceHook = 0;
    std::int32_t FVCardFetchHook = 0;
    std::int32_t FVCardUpdateHook = 0;
    TVxPngImageList* FImageList = nullptr;
    std::vector<WideString> FAvatarJIDs;
    std::unordered_map<WideString, int> FAvatarIndex;
    std::unique_ptr<TVxRosterSource> FSource;
};

} // namespace vx::host
