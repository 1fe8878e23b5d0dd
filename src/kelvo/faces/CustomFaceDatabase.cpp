// Main thread only, except FindFace and the ID checks.
#include "kelvo/faces/CustomFaceDatabase.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/core/Folders.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace vx::host {

namespace {

// Keeps pictures as files of one folder, each under an ID that doubles as its file name. A file
// from disk is named by the digest of its content, a picture object or a graphic by a random name.
// The insert methods meet in Store, which fills a temporary file and renames it into place, so a
// lookup by FindFace does not meet a half-written picture. Both Store and FindFace check the ID
// before they build a path from it. The pointer below is set from outside and holds no reference.
TVxCustomFaceDatabase* gDatabase = nullptr;

// Partial files older than this were left by a program that ended while
// writing them; younger ones may belong to another running instance.
constexpr auto kStalePartial = std::chrono::hours(1);

// Packs errno into the low 16 bits of a failure code, so that the cause survives in the result:
// ENOSPC, 28 on Linux, becomes 0x8007001C.
[[noreturn]] void RaiseErrno(const std::string& what, int error)
{
    throw EOleSysError(what + ": " + std::strerror(error), MakeHResult(0x80070000u | (static_cast<unsigned>(error) & 0xFFFFu)));
}

// The whole buffer, or raises.
void WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        // A write may take less than asked: if 40000 of 65536 bytes go out, the loop comes round
        // for the other 25536.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RaiseErrno("Cannot write the picture", errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Null marks a kind that is not stored; InsertObject then leaves the ID empty.
const char* ExtensionOf(TVxPictureType type)
{
    switch (type) {
    case VxptGIF: return ".gif";
    case VxptJPG: return ".jpg";
    case VxptPNG: return ".png";
    case VxptBmp: return ".bmp";
    default: return nullptr;
    }
}

} // namespace

bool IsSafeFaceId(WideStringView id)
{
    if (id.empty() || id == u"." || id == u"..")
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char16_t c = id[i];
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == u'/' || c == u'\\')
            return false;
        // Only whole surrogate pairs: the name must map to one file name.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= id.size() || id[i + 1] < 0xDC00 || id[i + 1] > 0xDFFF)
                return false;
            // Steps over the low half just checked; met on its own in the next round, it would be
            // refused as unpaired.
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    // The file system's limit counts bytes, not characters: 100 characters of three bytes each
    // make 300 and are refused.
    return WideToUtf8(id).size() <= 255;
}

bool IsDigestFaceId(WideStringView id)
{
    if (id.size() < 32 || (id.size() > 32 && id[32] != u'.'))
        return false;
    for (std::size_t i = 0; i < 32; ++i) {
        const char16_t c = id[i];
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

// Hashes straight from the open file, so a large picture is not held in memory whole.
std::string FaceFileDigest(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw EOleSysError("Cannot read the picture " + path + ": " + file.errorString().toStdString(), E_ACCESSDENIED);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        throw EOleSysError("Cannot read the picture " + path + ": " + file.errorString().toStdString(), E_FAIL);
    return hash.result().toHex().toStdString();
}

TVxCustomFaceDatabase::TVxCustomFaceDatabase() : TVxCustomFaceDatabase(CustomFacePath) {}

TVxCustomFaceDatabase::TVxCustomFaceDatabase(std::string folder) : FFolder(std::move(folder))
{
    // Paths are made by plain joining, so the slash must be there. An empty folder stays empty,
    // which FindFace takes as having no store.
    if (!FFolder.empty() && FFolder.back() != '/')
        FFolder += '/';
    InstallMainTypeLibrary();
    std::error_code ec;
    const auto now = std::filesystem::file_time_type::clock::now();
    // Sweeps up abandoned partial files. A folder that does not exist yet sets ec and skips the
    // loop; a single file's failure goes to fileError and does not stop the sweep.
    for (std::filesystem::directory_iterator it(PartialFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileError;
        const auto written = it->last_write_time(fileError);
        if (!fileError && now - written > kStalePartial)
            std::filesystem::remove(it->path(), fileError);
    }
}

std::string TVxCustomFaceDatabase::FindFace(WideStringView id) const
{
    if (FFolder.empty() || !IsSafeFaceId(id))
        return {};
    std::string path = FFolder + WideToUtf8(id);
    std::error_code ec;
    // Not through a link: nothing outside the folder is served.
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::regular)
        return {};
    return path;
}

void TVxCustomFaceDatabase::StoreBytes(const WideString& id, const void* data, std::size_t size)
{
    Store(id, [&](int fd) { WriteAll(fd, static_cast<const char*>(data), size); });
}

void TVxCustomFaceDatabase::Store(const WideString& id, const std::function<void(int fd)>& write)
{
    if (!IsSafeFaceId(id))
        RaiseHResult(E_INVALIDARG);
    std::error_code ec;
    // The error is not looked at here: without the folder, mkstemp fails next and raises with its
    // reason.
    std::filesystem::create_directories(PartialFolder(), ec);
    std::string temp = PartialFolder() + "face-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        RaiseErrno("Cannot create a file in " + FFolder, errno);
    try {
        write(fd);
        // The data must reach the disk before the rename, or a crash could leave the final name on
        // an incomplete picture.
        if (::fdatasync(fd) != 0)
            RaiseErrno("Cannot write the picture", errno);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        // Saved first, since unlink may overwrite errno.
        const int error = errno;
        ::unlink(temp.c_str());
        RaiseErrno("Cannot write the picture", error);
    }
    // The partial folder lies inside the store, so this is a move within one tree. An earlier file
    // of the same ID is replaced in one step.
    if (::rename(temp.c_str(), (FFolder + WideToUtf8(id)).c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        RaiseErrno("Cannot store the picture", error);
    }
}

HRESULT TVxCustomFaceDatabase::InsertFile(const WideString& path, WideString* ID)
{
    return SafeCall([&] {
        // Cleared first and set last in each insert method, so a failure on the way leaves the ID
        // empty.
        ID->clear();
        const std::string source = WideToUtf8(path);
        std::error_code ec;
        if (source.empty() || !std::filesystem::is_regular_file(source, ec))
            return; // nothing to store
        // The extension is kept as written: the same bytes as a.png and a.PNG become two faces. A
        // file without one is named by its 32 digits alone.
        WideString id = Utf8ToWide(FaceFileDigest(source) + std::filesystem::path(source).extension().string());
        if (!IsSafeFaceId(id))
            throw EOleSysError("The picture's file name cannot name a face", E_INVALIDARG);
        // The digest names the content, so a face already there needs no second copy.
        if (FindFace(id).empty()) {
            QFile file(QString::fromStdString(source));
            if (!file.open(QIODevice::ReadOnly))
                throw EOleSysError("Cannot read the picture " + source, E_ACCESSDENIED);
            Store(id, [&](int fd) {
                char chunk[65536];
                // Zero is the end of the file, a negative count an error. 150000 bytes, for
                // instance, can go as 65536, 65536 and 18928.
                for (qint64 n; (n = file.read(chunk, sizeof chunk)) != 0;) {
                    if (n < 0)
                        throw EOleSysError("Cannot read the picture " + source, E_FAIL);
                    WriteAll(fd, chunk, static_cast<std::size_t>(n));
                }
            });
        }
        *ID = std::move(id);
    });
}

HRESULT TVxCustomFaceDatabase::InsertObject(IVxPicture* picture, WideString* ID)
{
    return SafeCall([&] {
        ID->clear();
        if (!picture)
            RaiseHResult(E_POINTER);
        TVxPictureType type = VxptUnknown;
        OleCheck(picture->Get_PictureType(&type));
        const char* extension = ExtensionOf(type);
        if (!extension)
            return; // a kind the store does not take
        ComPtr<IVxStream> stream;
        OleCheck(picture->Get_Stream(stream.ReleaseAndGetAddressOf()));
        if (!stream)
            throw Exception("The picture has no data");
        std::string bytes;
        CopyStreamToMemory(stream.Get(), bytes);
        // Random, not a digest: the same picture inserted twice is stored twice.
        WideString id = RandomString() + Utf8ToWide(extension);
        StoreBytes(id, bytes.data(), bytes.size());
        *ID = std::move(id);
    });
}

HRESULT TVxCustomFaceDatabase::InsertGraphicFile(const TVxGraphic& graphic, WideString* ID)
{
    return SafeCall([&] {
        ID->clear();
        const char* extension = nullptr;
        const char* format = nullptr;
        switch (graphic.Class) {
        case TVxGraphicClass::GifImage: extension = ".gif"; break;
        case TVxGraphicClass::JPEGImage: extension = ".jpg", format = "JPEG"; break;
        case TVxGraphicClass::PNGObject: extension = ".png", format = "PNG"; break;
        case TVxGraphicClass::Bitmap: extension = ".bmp", format = "BMP"; break;
        case TVxGraphicClass::Icon:
        case TVxGraphicClass::Other: return;
        }
        QByteArray bytes;
        // No format means a GIF, whose bytes are stored as they came; the other classes are
        // encoded anew from Image.
        if (!format) {
            if (graphic.GifBytes.isEmpty())
                throw EOleSysError("The GIF picture has no data", E_INVALIDARG);
            bytes = graphic.GifBytes;
        } else {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            if (graphic.Image.isNull() || !graphic.Image.save(&buffer, format))
                throw EOleSysError("Cannot encode the picture", E_FAIL);
        }
        WideString id = RandomString() + Utf8ToWide(extension);
        StoreBytes(id, bytes.constData(), static_cast<std::size_t>(bytes.size()));
        *ID = std::move(id);
    });
}

TVxCustomFaceDatabase* CustomFaceDatabase() { return gDatabase; }
// The caller keeps the store alive while it is set here, and sets null before freeing it.
void SetCustomFaceDatabase(TVxCustomFaceDatabase* database) { gDatabase = database; }

} // namespace vx::host
