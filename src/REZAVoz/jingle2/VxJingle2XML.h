// Typed views of the Jingle stanzas: each class is an ordinary element of the
// tree whose properties read and write its attributes and typed children.
// Elements belong to one thread at a time, like any element tree.
#pragma once

#include "REZAVoz/oxel/xml/XMLTag.h"

#include <cstdint>
#include <memory>

namespace vx {

inline constexpr char16_t kNsJingleSession[] = u"urn:xmpp:jingle:1";
inline constexpr char16_t kNsJingleRtp[] = u"urn:xmpp:jingle:apps:rtp:1";
inline constexpr char16_t kNsJingleIceUdp[] = u"urn:xmpp:jingle:transports:ice-udp:1";
inline constexpr char16_t kNsJingleFile[] = u"urn:xmpp:jingle:apps:file-transfer:1";
inline constexpr char16_t kNsJingleDesktop[] = u"urn:xmpp:jingle:apps:remote-assistance:1";

enum TVxJingleReason : std::int32_t {
    vxjrSucc = 0,
    vxjrBusy = 1,
    vxjrcrypto = 2,
    // The peer ended the call for want of a sound device (XEP-0166's media-error).
    vxjrMediaError = 3,
};

// The base of the element classes: copying a tag into one deep-copies it and
// then turns the recognised children into typed children (Refresh).
class TVxJingelTag : public TXMLTag {
public:
    explicit TVxJingelTag(WideStringView name) : TXMLTag(name) {}
    // Appends a deep copy of the tag (its name, attributes and children), then Refresh.
    void AssignTag(const TXMLTag& other) override;
    // Replaces the recognised plain children by typed copies.
    virtual void Refresh() {}

    // A new element of class T holding a copy of the tag (the tag stays the caller's).
    template <class T>
    static std::unique_ptr<T> CreateFrom(const TXMLTag& tag)
    {
        auto made = std::make_unique<T>();
        TVxJingelTag& base = *made;
        base.ClearAll();
        base.ResetFields();
        base.AssignTag(tag);
        return made;
    }

protected:
    // Forgets the typed children held in fields (the tree was cleared).
    virtual void ResetFields() {}
    // Replaces `old` (a child of `parent`, or none) by a typed copy of `source`
    // appended at the end of `parent`; removes `source` from `parent`.
    template <class T>
    static T* Retype(TXMLTag& parent, TXMLTag* source)
    {
        auto copy = CreateFrom<T>(*source);
        parent.RemoveTag(source);
        return static_cast<T*>(parent.AddTag(std::move(copy)));
    }
    // A numeric attribute: decimal digits with an optional sign, anything else 0.
    static std::int64_t ReadInt(const TXMLTag& tag, WideStringView name);
    static void WriteInt(TXMLTag& tag, WideStringView name, std::int64_t value);
};

class TVxJingleXMLCandidate : public TVxJingelTag {
public:
    TVxJingleXMLCandidate() : TVxJingelTag(u"candidate") {}

    WideString Component() const { return GetAttribute(u"component"); }
    void SetComponent(WideStringView v) { setAttribute(u"component", v); }
    WideString Foundation() const { return GetAttribute(u"foundation"); }
    void SetFoundation(WideStringView v) { setAttribute(u"foundation", v); }
    WideString Generation() const { return GetAttribute(u"generation"); }
    void SetGeneration(WideStringView v) { setAttribute(u"generation", v); }
    WideString ID() const { return GetAttribute(u"id"); }
    void SetID(WideStringView v) { setAttribute(u"id", v); }
    WideString IP() const { return GetAttribute(u"ip"); }
    void SetIP(WideStringView v) { setAttribute(u"ip", v); }
    WideString Network() const { return GetAttribute(u"network"); }
    void SetNetwork(WideStringView v) { setAttribute(u"network", v); }
    std::int32_t Port() const { return static_cast<std::int32_t>(ReadInt(*this, u"port")); }
    void SetPort(std::int32_t v) { WriteInt(*this, u"port", v); }
    WideString Protocol() const { return GetAttribute(u"protocol"); }
    void SetProtocol(WideStringView v) { setAttribute(u"protocol", v); }
    WideString Types() const { return GetAttribute(u"type"); }
    void SetTypes(WideStringView v) { setAttribute(u"type", v); }
    // In memory only: the connectivity check of this remote candidate succeeded.
    bool CheckOver = false;
};

class TVxJIngleXMLTransport : public TVxJingelTag {
public:
    TVxJIngleXMLTransport();
    void SetNameSapce(WideStringView ns) { setAttribute(u"xmlns", ns); }

    int CandidateCount() const;
    // The candidate at that position among the candidate children, or none.
    TVxJingleXMLCandidate* Candidates(int index) const;
    // Appends the candidate; the transport owns it from then on.
    TVxJingleXMLCandidate* AddCandidate(std::unique_ptr<TVxJingleXMLCandidate> candidate);
    // The first candidate with exactly this id, or none.
    TVxJingleXMLCandidate* QueryCandidateByID(WideStringView id) const;
    // The first candidate with exactly this address and port, or none.
    TVxJingleXMLCandidate* QueryCandidateByIPPort(WideStringView ip, std::int32_t port) const;
    void Refresh() override;
};

class TVxJingleXMLPayload : public TVxJingelTag {
public:
    TVxJingleXMLPayload() : TVxJingelTag(u"payload-type") {}
    WideString ID() const { return GetAttribute(u"id"); }
    void SetID(WideStringView v) { setAttribute(u"id", v); }
    WideString PayloadName() const { return GetAttribute(u"name"); }
    void SetPayloadName(WideStringView v) { setAttribute(u"name", v); }
    // Appends a parameter child with the name and value.
    void AddParam(WideStringView name, WideStringView value);
};

class TVxJingleXMLFileOffer : public TVxJingelTag {
public:
    TVxJingleXMLFileOffer();
    WideString FileName() const;
    void SetFileName(WideStringView v);
    std::int64_t FileSize() const;
    void SetFileSize(std::int64_t v);
    // The text of the file's desc child; writing leaves exactly one desc.
    WideString Description() const;
    void SetDescription(WideStringView v);
    // The file's range; 0 without one (reading adds nothing).
    std::int64_t RangeOffset() const;
    void SetRangeOffset(std::int64_t v);
    std::int64_t RangeLength() const;
    void SetRangeLength(std::int64_t v);
    void Refresh() override;

protected:
    void ResetFields() override { FFileTag = nullptr; }

private:
    TXMLTag& File();
    TXMLTag& Range();
    TXMLTag* FFileTag = nullptr;
};

class TVxJingleXMLVNC : public TVxJingelTag {
public:
    TVxJingleXMLVNC();
    std::int32_t Width() const;
    void SetWidth(std::int32_t v);
    std::int32_t Height() const;
    void SetHeight(std::int32_t v);
    void Refresh() override;

protected:
    void ResetFields() override { FScreenTag = nullptr; }

private:
    TXMLTag& Screen();
    TXMLTag* FScreenTag = nullptr;
};

class TVxJingleXMLDescInfo : public TVxJingelTag {
public:
    TVxJingleXMLDescInfo();
    WideString NameSapce() const { return GetAttribute(u"xmlns"); }
    void SetNameSapce(WideStringView ns) { setAttribute(u"xmlns", ns); }
    WideString Media() const { return GetAttribute(u"media"); }
    void SetMedia(WideStringView v) { setAttribute(u"media", v); }

    // Appends a typed payload; the description owns it.
    TVxJingleXMLPayload* AddPayload(std::unique_ptr<TVxJingleXMLPayload> payload);
    int PayloadCount() const;
    TVxJingleXMLPayload* Payloads(int index) const;
    // Reading creates a default offer (or vnc) when there is none.
    TVxJingleXMLFileOffer* FileOffer();
    TVxJingleXMLFileOffer* FileOfferIfAny() const { return FFileOffer; }
    void SetFileOffer(std::unique_ptr<TVxJingleXMLFileOffer> offer);
    TVxJingleXMLVNC* Vnc();
    TVxJingleXMLVNC* VncIfAny() const { return FVnc; }
    void SetVnc(std::unique_ptr<TVxJingleXMLVNC> vnc);
    void Refresh() override;

protected:
    void ResetFields() override { FFileOffer = nullptr; FVnc = nullptr; }

private:
    TVxJingleXMLFileOffer* FFileOffer = nullptr;
    TVxJingleXMLVNC* FVnc = nullptr;
};

class TVxJingleXMLContent : public TVxJingelTag {
public:
    TVxJingleXMLContent();
    void SetContentName(WideStringView v) { setAttribute(u"name", v); }
    void SetCreateor(WideStringView v) { setAttribute(u"creator", v); }

    // The typed children; none when the element had none.
    TVxJIngleXMLTransport* Transport() const { return FTransport; }
    void SetTransport(std::unique_ptr<TVxJIngleXMLTransport> transport);
    TVxJingleXMLDescInfo* DescInfo() const { return FDescInfo; }
    void SetDescInfo(std::unique_ptr<TVxJingleXMLDescInfo> desc);
    void Refresh() override;

protected:
    void ResetFields() override { FTransport = nullptr; FDescInfo = nullptr; }

private:
    TVxJIngleXMLTransport* FTransport = nullptr;
    TVxJingleXMLDescInfo* FDescInfo = nullptr;
};

class TVxJingleXMLSession : public TVxJingelTag {
public:
    TVxJingleXMLSession();

    void SetID(WideStringView v) { setAttribute(u"id", v); }
    WideString ID() const { return GetAttribute(u"id"); }
    void SetToJID(WideStringView v) { setAttribute(u"to", v); }
    WideString FromJID() const { return GetAttribute(u"from"); }
    WideString Types() const { return GetAttribute(u"type"); }
    void SetTypes(WideStringView v) { setAttribute(u"type", v); }
    WideString Action() const { return FJingleTag->GetAttribute(u"action"); }
    void SetAction(WideStringView v) { FJingleTag->setAttribute(u"action", v); }
    WideString Initiator() const { return FJingleTag->GetAttribute(u"initiator"); }
    void SetInitiator(WideStringView v) { FJingleTag->setAttribute(u"initiator", v); }
    WideString Responder() const { return FJingleTag->GetAttribute(u"responder"); }
    WideString SessionID() const { return FJingleTag->GetAttribute(u"sid"); }
    void SetSessionID(WideStringView v) { FJingleTag->setAttribute(u"sid", v); }
    TXMLTag& Jingle() const { return *FJingleTag; }

    // Reading creates and attaches a default content when there is none.
    TVxJingleXMLContent* Content();
    TVxJingleXMLContent* ContentIfAny() const { return FContent; }
    void SetContent(std::unique_ptr<TVxJingleXMLContent> content);
    // The first reason child of the iq itself; a media-error is also read
    // inside jingle, where XEP-0166 puts every reason.
    TVxJingleReason Reason() const;
    // Raises vx::Exception "not a invaid jingle tag!" without a jingle child.
    void Refresh() override;

protected:
    void ResetFields() override { FJingleTag = nullptr; FContent = nullptr; }

private:
    TXMLTag* FJingleTag = nullptr;
    TVxJingleXMLContent* FContent = nullptr;
};

// A set request to `to` holding a plain jingle element with the action,
// initiator and sid; `jingle`, when given, receives that element.
std::unique_ptr<TXMLTag> NewJingleRequest(WideStringView id, WideStringView to, WideStringView action,
                                          WideStringView initiator, WideStringView sid, TXMLTag** jingle = nullptr);

} // namespace vx
