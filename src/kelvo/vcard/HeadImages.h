// Head pictures: the pictures a user can put into the own card. Two lists,
// the system list beside the program and the user's own list of at most 8,
// each a folder of picture files with its index "HeadImages.xml"; the centre
// owns both for the whole run. Main thread only.
#pragma once

#include "VxCommon/VxPicture.h"
#include "kelvo/headimageindex/HeadImageIndex.h"

#include <QImage>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::host {

// One picture of a list; its picture is loaded when the entry is made.
class TVxHeadImage {
public:
    // Raises when the file is missing or is not a readable picture.
    TVxHeadImage(std::string folder, std::string fileName, WideString description);

    const std::string& Folder() const { return FFolder; }
    const std::string& FileName() const { return FFileName; }
    const WideString& Description() const { return FDescription; }
    std::string FullPath() const { return FFolder + FFileName; }
    TVxPicture* Picture() const { return FPicture.Get(); }

private:
    std::string FFolder; // with its trailing "/"
    std::string FFileName;
    WideString FDescription;
    ComPtr<TVxPicture> FPicture;
};

class TVxHeadImageList {
public:
    static constexpr int MaxCount = 8;

    int Count() const { return static_cast<int>(FItems.size()); }
    TVxHeadImage* GetItem(int index) const { return FItems.at(static_cast<std::size_t>(index)).get(); }
    void Add(std::unique_ptr<TVxHeadImage> entry) { FItems.push_back(std::move(entry)); }
    // Frees every entry; the files stay.
    void Clear() { FItems.clear(); }
    // Removes the entry, deletes its file and frees it; false when it is not
    // in the list (nothing happens then).
    bool Delete(TVxHeadImage* entry);
    // Evicts the oldest entry (file included) when the list is full, saves
    // the bitmap as a JPEG under a new name and appends its entry.
    TVxHeadImage* AddBitmap(const WideString& description, const QImage& bitmap);

    // Reads the index: entries whose picture cannot be loaded are skipped;
    // a missing file gives an empty list. A user's index (`own`) that cannot
    // be read is left as it is and never saved over; one that is no index
    // is set aside ("<file>.bad", never over an earlier copy) and the list
    // starts empty. Either way the user is told.
    void LoadFromFile(const std::string& indexFile, bool own = false);
    // Writes the index (to a temporary file, then renamed over it); nothing
    // without an index file. Raises when it cannot be written, or when the
    // file could not be read and is kept.
    void SaveToFile() const;

    const std::string& Folder() const { return FFolder; }
    const std::string& IndexFile() const { return FIndexFile; }

private:
    std::string FFolder;
    std::string FIndexFile;
    std::vector<std::unique_ptr<TVxHeadImage>> FItems;
    // The index could not be read: saving would replace what it holds.
    bool FKeepFile = false;
};

// Both lists. The user's index is written after every change of its list,
// so a crash leaves neither an orphan file nor a stale entry.
class TVxHeadImageCenter {
public:
    // Loads the system list from <systemFolder>/HeadImages.xml; the folder
    // is read only and never created (by default ImagesPath + "HeadImages/").
    TVxHeadImageCenter();
    explicit TVxHeadImageCenter(const std::string& systemFolder);

    // The first system picture; none when that list is empty.
    TVxHeadImage* GetDefaultImage() const;
    // The current user's list (from the configuration's user folder, or the
    // folder given), its folder made when missing.
    void LoadUserImages();
    void LoadUserImages(const std::string& userPath);
    // Writes the user's index; a failure is logged (logout goes on).
    void SaveUserImages();
    // Adds a user picture (evicting the oldest of a full list); these two
    // write the index at once and raise when it cannot be written.
    TVxHeadImage* AddUserImage(const QImage& bitmap);
    bool DeleteUserImage(TVxHeadImage* entry);

    TVxHeadImageList& SystemImages() { return FSystemImages; }
    TVxHeadImageList& UserImages() { return FUserImages; }
    const std::string& SystemIndexFile() const { return FSystemImages.IndexFile(); }
    const std::string& UserIndexFile() const { return FUserImages.IndexFile(); }

private:
    TVxHeadImageList FSystemImages;
    TVxHeadImageList FUserImages;
};

// The program's centre, made when the main window is and freed with it;
// none before or after.
TVxHeadImageCenter* HeadImageCenter();
void CreateHeadImageCenter();
void FreeHeadImageCenter();

} // namespace vx::host
