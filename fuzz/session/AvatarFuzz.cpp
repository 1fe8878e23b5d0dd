// Contacts' pictures as bytes and as vCard photos: they are taken only when
// they decode within the bounds, and a taken picture has its kind, size and
// hash.
#include "REZAVoz/oxel/session/Avatar.h"
#include "REZAVoz/oxel/xml/Base64.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

#include <cstdint>
#include <cstdlib>

namespace {

void Check(const vx::TAvatar& avatar, bool taken)
{
    if (taken != avatar.Valid)
        std::abort();
    if (!avatar.Valid)
        return;
    if (avatar.Kind() == vx::TAvatarKind::None || avatar.Width() <= 0 || avatar.Height() <= 0 ||
        avatar.Width() > vx::TAvatar::kMaxSide || avatar.Height() > vx::TAvatar::kMaxSide ||
        static_cast<long long>(avatar.Width()) * avatar.Height() > vx::TAvatar::kMaxPixels ||
        avatar.getHash().size() != 40 || avatar.Bytes().size() > vx::TAvatar::kMaxBytes)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The kind a card names, and the same kind as a hint.
    static constexpr vx::TAvatarKind kHints[] = {vx::TAvatarKind::Gif, vx::TAvatarKind::Jpeg,
                                                 vx::TAvatarKind::Png, vx::TAvatarKind::Bmp};
    static constexpr const char16_t* kTypes[] = {u"image/gif", u"image/jpeg", u"image/png", u"image/bmp"};
    const std::size_t kind = data[0] % 4;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    vx::TAvatar direct;
    Check(direct, direct.LoadFromBytes(bytes, kHints[kind]));
    vx::TAvatar unhinted;
    Check(unhinted, unhinted.LoadFromBytes(bytes));

    vx::TXMLTag photo(u"PHOTO");
    photo.AddBasicTag(u"TYPE", kTypes[kind]);
    photo.AddBasicTag(u"BINVAL", vx::Utf8ToWide(vx::Base64Encode(bytes)));
    vx::TAvatar fromCard;
    fromCard.parse(photo);
    Check(fromCard, fromCard.Valid);
    if (fromCard.Valid != direct.Valid || (direct.Valid && fromCard.getHash() != direct.getHash()))
        std::abort(); // the same bytes, however they came
    return 0;
}
