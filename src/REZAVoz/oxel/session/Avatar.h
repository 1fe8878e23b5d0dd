// TAvatar: one contact's or the own picture: its bytes exactly as they came
// (what the cache stores and the hash covers), their SHA-1 and Base64, the
// kind and size found by decoding them with bounded dimensions, and the
// fetch of a contact's picture from its vCard or through "jabber:iq:avatar".
#pragma once

#include "platform/text/WideString.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vx {

class TJabberSessionLink;
class TXMLTag;

enum TAvatarType { avOLD = 0, avCard = 1 };
enum class TAvatarKind { None, Gif, Jpeg, Png, Bmp };

class TAvatar {
public:
    // Pictures larger than this, or with more pixels or a longer side than
    // below, are refused before they are decoded.
    static constexpr std::size_t kMaxBytes = 1024 * 1024;
    static constexpr int kMaxSide = 4096;
    static constexpr long long kMaxPixels = 4096LL * 4096LL;
    static constexpr int kFetchSeconds = 15;

    TAvatar();
    ~TAvatar();
    TAvatar(const TAvatar&) = delete;
    TAvatar& operator=(const TAvatar&) = delete;

    // Drops the picture and the hash.
    void Clear();
    // A picture file of a known extension (".gif", ".jpg", ".jpeg", ".png",
    // ".bmp"); anything else, or bytes that do not decode, leave it invalid.
    void LoadFromFile(const std::filesystem::path& path);
    // Takes the bytes when they decode as a picture within the bounds; the
    // kind is a hint, the bytes decide. False (and invalid) otherwise.
    bool LoadFromBytes(std::string bytes, TAvatarKind hint = TAvatarKind::None);
    // Writes the bytes under the path with the extension of their kind (a
    // whole new file replaces an older one) and returns that path through the
    // argument; write errors are logged, nothing more. Without a picture
    // nothing happens.
    void SaveToFile(std::filesystem::path& path) const;
    // A picture from a "PHOTO" (BINVAL, TYPE) or "data" (mimetype) element.
    // A picture that fails to decode is dropped with a log line.
    void parse(const TXMLTag& tag);
    // Requests the picture from the contact named by `jid`.
    void fetch(TJabberSessionLink& session);

    // SHA-1 of the bytes, 40 lower-case hexadecimal digits; empty without.
    std::string getHash() const { return _hash; }
    // "image/gif", "image/jpeg", "image/png", "image/x-ms-bmp"; "INVALID"
    // without a valid picture.
    std::string getMimeType() const;
    const std::string& Data() const noexcept { return _data; }
    const std::string& Bytes() const noexcept { return _bytes; }
    TAvatarKind Kind() const noexcept { return _kind; }
    int Height() const noexcept { return _height; }
    int Width() const noexcept { return _width; }

    WideString jid;
    TAvatarType AvatarType = avCard;
    bool Valid = false;
    bool Pending = false;
    // Called after a fetch brought a valid picture.
    std::function<void(TAvatar&)> OnFetched;

private:
    void fetchCallback(const std::string& event, TXMLTag* tag);

    std::string _bytes;
    std::string _hash;
    std::string _data;
    TAvatarKind _kind = TAvatarKind::None;
    int _height = 0;
    int _width = 0;
    // Gone with the avatar: a late answer finds no avatar to fill.
    std::shared_ptr<TAvatar*> self_;
};

// The extension of a kind, with its dot; ".bmp" for anything unknown.
const char* AvatarExtension(TAvatarKind kind);

} // namespace vx
