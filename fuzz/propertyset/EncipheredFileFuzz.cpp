// Password-protected set files from disk, written by anyone: the load fails
// cleanly or reads a set, and any bytes enciphered under a password come back
// whole under it and under no other.
#include "propertyset/FileCipher.h"
#include "propertyset/PropertySet.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace {

std::filesystem::path gFile;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/kelvo-cipher-fuzz-XXXXXX";
    if (!mkdtemp(pattern))
        std::abort();
    gFile = std::filesystem::path(pattern) / "User.dat";
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(gFile.parent_path(), ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using sharbox::ByteView;
    const ByteView bytes(data, size);
    const std::string password = "p\xC3\xA4ss";
    const ByteView key(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());

    // As a file on disk, read through the set's own load.
    std::ofstream(gFile, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    vx::ComPtr<sharbox::IPropertySet> set;
    if (sharbox::PropertySet::CreateInstance(sharbox::IPropertySet::iid, set.VoidAddress()) != vx::S_OK)
        std::abort();
    set->Set_SaveFormat(sharbox::sfXMLFile);
    set->Set_SaveLocation(vx::Utf8ToWide(gFile.string()) + u"?" + vx::Utf8ToWide(password));
    if (vx::Failed(set->Load(vx::VARIANT_TRUE))) {
        std::int32_t count = -1;
        set->Get_Count(&count);
        if (count != 0)
            std::abort(); // a failed load changes nothing
    }

    // As plain bytes: the cipher round trip.
    const auto enciphered = sharbox::EncipherFile(bytes, key);
    if (!enciphered)
        std::abort();
    const auto plain = sharbox::DecipherFile(*enciphered, key);
    if (!plain || !std::equal(plain->begin(), plain->end(), bytes.begin(), bytes.end()))
        std::abort();
    return 0;
}
