// A second party of the room tests: a core session of a harness account
// that answers requests, sits in rooms and keeps the account's room
// bookmarks. Main thread only.
#pragma once

#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/session/CorePeer.h"
#include "platform/loop/MessageLoop.h"

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vxtest {

// A peer that answers requests and sits in rooms.
class RoomPeer : public CorePeer {
public:
    RoomPeer(std::string_view user, const std::string& resource, vx::MessageLoop& loop, bool online = true)
        : CorePeer(user, resource, online), loop_(loop)
    {
    }

    // Sends an iq of these attributes and content (its id "q<n>") and waits
    // for the answer; true for a result.
    bool Call(const vx::WideString& attributes, const vx::WideString& content)
    {
        // Appended: GCC 12 at -O3 warns (wrongly) of overlapping copies in u"q" + WideString.
        vx::WideString id = u"q";
        id += vx::Utf8ToWide(std::to_string(++calls_));
        bool done = false, ok = false;
        const int hook = js.RegisterCallback("/packet/iq[@id=\"" + vx::WideToUtf8(id) + "\"]",
                                             {[&](const std::string&, vx::TXMLTag* tag) {
                                                 done = true;
                                                 ok = tag->GetAttribute(u"type") == u"result";
                                             }});
        Send(u"<iq id='" + id + u"' " + attributes + u">" + content + u"</iq>");
        Pump([&] { return done; });
        js.UnRegisterCallback(hook);
        return ok;
    }
    // Enters the room (made at once as an open room when new) under the nickname.
    bool Enter(const vx::WideString& room, const vx::WideString& nick)
    {
        return Join(room, nick) && Call(u"type='set' to='" + room + u"'",
                                        u"<query xmlns='http://jabber.org/protocol/muc#owner'>"
                                        u"<x xmlns='jabber:x:data' type='submit'/></query>");
    }
    // Enters an existing room under the nickname.
    bool Join(const vx::WideString& room, const vx::WideString& nick)
    {
        bool in = false;
        const int hook = js.RegisterCallback("/packet/presence", {[&](const std::string&, vx::TXMLTag* tag) {
                                                 if (tag->GetAttribute(u"from") == room + u"/" + nick &&
                                                     tag->GetAttribute(u"type") != u"error")
                                                     in = true;
                                             }});
        Send(u"<presence to='" + room + u"/" + nick + u"'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
        Pump([&] { return in; });
        js.UnRegisterCallback(hook);
        return in;
    }
    // The features the room's service discovery names.
    std::vector<vx::WideString> Features(const vx::WideString& jid)
    {
        std::vector<vx::WideString> features;
        const int hook = js.RegisterCallback("/packet/iq", {[&](const std::string&, vx::TXMLTag* tag) {
                                                 if (const vx::TXMLTag* query = tag->GetFirstTag(u"query"))
                                                     for (const vx::TXMLTag* f : query->QueryTags(u"feature"))
                                                         features.push_back(f->GetAttribute(u"var"));
                                             }});
        Call(u"type='get' to='" + jid + u"'", u"<query xmlns='http://jabber.org/protocol/disco#info'/>");
        js.UnRegisterCallback(hook);
        return features;
    }
    // Replaces the account's room bookmarks by these conference elements.
    bool StoreBookmarks(const vx::WideString& conferences)
    {
        return Call(u"type='set'", u"<query xmlns='jabber:iq:private'><storage xmlns='storage:bookmarks'>" +
                                       conferences + u"</storage></query>");
    }
    // The number of conference elements the server keeps.
    int StoredBookmarks()
    {
        int count = -1;
        ReadBookmarks([&](const vx::TXMLTag& storage) {
            count = static_cast<int>(storage.QueryTags(u"conference").Count());
        });
        return count;
    }
    // The JID and password of each conference element the server keeps.
    std::vector<std::pair<vx::WideString, vx::WideString>> StoredRooms()
    {
        std::vector<std::pair<vx::WideString, vx::WideString>> rooms;
        ReadBookmarks([&](const vx::TXMLTag& storage) {
            for (const vx::TXMLTag* conference : storage.QueryTags(u"conference")) {
                const vx::TXMLTag* password = conference->GetFirstTag(u"password");
                rooms.emplace_back(conference->GetAttribute(u"jid"), password ? password->Data() : vx::WideString());
            }
        });
        return rooms;
    }

private:
    void ReadBookmarks(const std::function<void(const vx::TXMLTag& storage)>& read)
    {
        const int hook = js.RegisterCallback("/packet/iq", {[&](const std::string&, vx::TXMLTag* tag) {
                                                 if (const vx::TXMLTag* storage = tag->QueryXPTag(u"/iq/query/storage"))
                                                     read(*storage);
                                             }});
        Call(u"type='get'", u"<query xmlns='jabber:iq:private'><storage xmlns='storage:bookmarks'/></query>");
        js.UnRegisterCallback(hook);
    }
    void Pump(const std::function<bool()>& done) { loop_.PumpUntil(done, std::chrono::seconds(20)); }

    vx::MessageLoop& loop_;
    int calls_ = 0;
};

} // namespace vxtest
