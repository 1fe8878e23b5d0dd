// Head-picture lists. Index files go through pugixml (no DTD, predefined
// entities only) and are replaced atomically; user pictures are JPEG files
// named by a new identifier. Main thread only.
#include "kelvo/vcard/HeadImages.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/TextRoutines.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/StoreFile.h"

#include <QBuffer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace vx::host {

namespace {

// Keeps lists of head pictures in step with a folder of picture files and an index beside them.
// Loading turns the index into name and description pairs and makes one entry per pair, each entry
// reading its own picture. Adding and deleting change the picture file and the list in memory; the
// index is written apart from that, by SaveToFile, which the centre calls after a change to the
// user's list. A flag set while loading decides whether a later save may replace the index. One
// global centre owns both lists.
constexpr const char* kIndexName = "HeadImages.xml";
constexpr const char* kFolderName = "HeadImages/";

// What the user is told of an index that cannot be read, or was set aside.
constexpr const char* kKeptNotice = "Your head pictures could not be read: %s. The file is left as it is, and "
                                    "changes to your head pictures are not saved.";
constexpr const char* kSetAsideNotice =
    "Your list of head pictures could not be read: %s. It is kept under that name, and the list starts empty.";

std::unique_ptr<TVxHeadImageCenter> GHeadImageCenter;

// The file's bytes; empty when it cannot be read or is larger than a picture may be.
std::string ReadPictureFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    std::string bytes;
    char chunk[65536];
    // The last chunk is usually short: read() fails, but gcount() still tells what it got, so a
    // file of 70000 bytes comes as 65536 and then 4464. The next read on the failed stream gets 0
    // and ends the loop.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        bytes.append(chunk, static_cast<std::size_t>(file.gcount()));
        if (bytes.size() > kVxPictureMaxBytes)
            return {};
    }
    return bytes;
}

std::string FolderOf(const std::string& path)
{
    // The slash is kept, so a file name can be appended directly: "a/b/HeadImages.xml" gives
    // "a/b/", and a bare name gives an empty folder.
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

TVxHeadImage::TVxHeadImage(std::string folder, std::string fileName, WideString description)
    : FFolder(std::move(folder)), FFileName(std::move(fileName)), FDescription(std::move(description)),
      FPicture(MakeCom<TVxPicture>())
{
    const std::string bytes = ReadPictureFile(FullPath());
    // A missing, unreadable, empty or oversized file all arrive here as no bytes. LoadFromFile
    // turns the exception into a skipped entry; AddBitmap lets it through.
    if (bytes.empty())
        throw std::runtime_error("head picture missing: " + FullPath());
    FPicture->LoadFromData(bytes);
}

// --- TVxHeadImageList ---------------------------------------------------------------------

bool TVxHeadImageList::Delete(TVxHeadImage* entry)
{
    // Matched by address, so a null or foreign pointer is refused without being read.
    const auto found =
        std::find_if(FItems.begin(), FItems.end(), [entry](const auto& item) { return item.get() == entry; });
    if (!entry || found == FItems.end())
        return false;
    std::error_code ignored;
    // The file goes first, while the entry still exists to give its path. A failed removal does
    // not keep the entry in the list.
    std::filesystem::remove(entry->FullPath(), ignored);
    FItems.erase(found);
    return true;
}

TVxHeadImage* TVxHeadImageList::AddBitmap(const WideString& description, const QImage& bitmap)
{
    // New entries are appended, so the front one is the oldest.
    if (Count() >= MaxCount)
        Delete(FItems.front().get());
    const std::string name = WideToUtf8(CreateSimpleGUID()) + ".jpg";
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!bitmap.save(&buffer, "JPG"))
        throw std::runtime_error("head picture cannot be encoded as JPEG");
    // The file has to be on disk before the entry is made, because the entry's constructor reads
    // the picture back from there.
    if (const int error = WriteFileAtomically(FFolder + name, std::string_view(bytes.constData(), bytes.size()));
        error != 0)
        throw std::system_error(error, std::generic_category(), "head picture not written: " + FFolder + name);
    FItems.push_back(std::make_unique<TVxHeadImage>(FFolder, name, description));
    return FItems.back().get();
}

void TVxHeadImageList::LoadFromFile(const std::string& indexFile, bool own)
{
    // The former list is dropped before any early return, so a missing or refused index leaves an
    // empty list and not the previous user's pictures.
    Clear();
    FIndexFile = indexFile;
    FFolder = FolderOf(indexFile);
    // Reset on every load: an index kept back for one user must not block saving for the next.
    FKeepFile = false;
    if (indexFile.empty())
        return;
    const StoreFileRead file = ReadStoreFile(indexFile);
    if (file.State == StoreFileState::Missing)
        return;
    if (file.State == StoreFileState::Unreadable) {
        FKeepFile = own;
        if (own)
            ReportStoreProblem(StoreProblem{indexFile, "it cannot be read: " + file.Why(), false, kKeptNotice});
        return;
    }
    if (own && !IsHeadImageIndex(file.Bytes)) {
        std::string why;
        const std::string kept = SetStoreAside(indexFile, NumberedAside(".bad"), why);
        // Once the damaged file is set aside, FKeepFile stays false and the next save writes a
        // fresh index. If that failed, the file is still in place and saving is barred.
        if (kept.empty()) {
            FKeepFile = true;
            ReportStoreProblem(
                StoreProblem{indexFile, "it is damaged and cannot be set aside: " + why, false, kKeptNotice});
        } else {
            ReportStoreProblem(StoreProblem{indexFile, "it is damaged; kept as " + kept, false, kSetAsideNotice});
        }
        return;
    }
    for (auto& [name, description] : ParseHeadImageIndex(file.Bytes)) {
        try {
            FItems.push_back(std::make_unique<TVxHeadImage>(FFolder, name, description));
        } catch (const std::exception&) {
            // A missing or unreadable picture leaves its entry out.
        }
    }
}

void TVxHeadImageList::SaveToFile() const
{
    if (FIndexFile.empty())
        return;
    // Raised and not passed over quietly, so that a caller changing the list learns that the
    // change is not stored.
    if (FKeepFile)
        throw std::runtime_error("head picture index not written: " + FIndexFile +
                                 " could not be read and is kept as it is");
    std::vector<THeadImageIndexEntry> entries;
    for (const auto& item : FItems)
        entries.emplace_back(item->FileName(), item->Description());
    if (const int error = WriteFileAtomically(FIndexFile, HeadImageIndexText(entries)); error != 0)
        throw std::system_error(error, std::generic_category(), "head picture index not written: " + FIndexFile);
}

// --- TVxHeadImageCenter -------------------------------------------------------------------

TVxHeadImageCenter::TVxHeadImageCenter() : TVxHeadImageCenter(ImagesPath + kFolderName) {}

TVxHeadImageCenter::TVxHeadImageCenter(const std::string& systemFolder)
{
    std::string folder = systemFolder;
    // "pics" and "pics/" both lead to "pics/HeadImages.xml".
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    FSystemImages.LoadFromFile(folder + kIndexName);
}

TVxHeadImage* TVxHeadImageCenter::GetDefaultImage() const
{
    return FSystemImages.Count() > 0 ? FSystemImages.GetItem(0) : nullptr;
}

void TVxHeadImageCenter::LoadUserImages()
{
    TVxConfigData* config = GlobalConfigData();
    // Without a configuration the path is empty, which empties the user's list.
    LoadUserImages(config ? config->GetUserPath() : std::string());
}

void TVxHeadImageCenter::LoadUserImages(const std::string& userPath)
{
    if (userPath.empty()) {
        FUserImages.LoadFromFile({});
        return;
    }
    const std::string folder = FolderText(userPath) + kFolderName;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    FUserImages.LoadFromFile(folder + kIndexName, true);
}

void TVxHeadImageCenter::SaveUserImages()
{
    // Called on the way out of a login, which must go on.
    try {
        FUserImages.SaveToFile();
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "head picture index: %s", e.what());
    }
}

TVxHeadImage* TVxHeadImageCenter::AddUserImage(const QImage& bitmap)
{
    if (FUserImages.IndexFile().empty())
        return nullptr; // nobody logged in
    // AddBitmap has stored the picture file by the time the index names it.
    TVxHeadImage* entry = FUserImages.AddBitmap(u"", bitmap);
    FUserImages.SaveToFile();
    return entry;
}

bool TVxHeadImageCenter::DeleteUserImage(TVxHeadImage* entry)
{
    // A true result means the entry is freed, even if the index write below raises, so callers
    // must drop the pointer.
    const bool deleted = FUserImages.Delete(entry);
    if (deleted)
        FUserImages.SaveToFile();
    return deleted;
}

TVxHeadImageCenter* HeadImageCenter() { return GHeadImageCenter.get(); }

void CreateHeadImageCenter()
{
    // A second call keeps the existing centre, and with it the pointers already handed out.
    if (!GHeadImageCenter)
        GHeadImageCenter = std::make_unique<TVxHeadImageCenter>();
}

void FreeHeadImageCenter() { GHeadImageCenter.reset(); }

} // namespace vx::host
