// The smiley packs: a folder under SmileyPath with the pictures and the index
// file Smiley.xml (the pack's information, the grid the picker shows and the
// smileys in order). Main thread only.
#pragma once

#include "kelvo/com/EventController.h"

#include <memory>
#include <string>
#include <vector>

namespace vx::host {

// One smiley of a pack.
class TVxSmileyItem : public TVxObject {
public:
    WideString Explain;            // shown as the picture's hint
    std::string FullPath;          // pack folder + FileName
    std::string FileName;          // as the index names it; the smiley's id in messages
    std::vector<WideString> Texts; // text shortcuts, in order (kept, never turned into smileys)
};

class TVxSmileyAddList : public TVxObject {
public:
    // Reads SmileyPath + pack + "/Smiley.xml". A missing index leaves the
    // list empty; an error in the index (not XML, a missing or non-numeric
    // grid attribute, a smiley without "file", "explain" or "texts", a
    // shortcut without text) ends the loading quietly: the smileys read so
    // far stay and the pack does not count as loaded.
    void LoadPack(const std::string& pack);
    void Clear();
    int GetCount() const { return static_cast<int>(FItems.size()); }
    const TVxSmileyItem& GetItem(int index) const { return *FItems.at(static_cast<std::size_t>(index)); }
    // The full path of the smiley with exactly that file name; empty when none.
    std::string GetFilePath(const std::string& fileName) const;

    // The pack's information; empty when its index lacks it.
    const WideString& Name() const { return FName; }
    const WideString& Version() const { return FVersion; }
    const WideString& Author() const { return FAuthor; }
    const WideString& Date() const { return FDate; }
    const std::string& PreviewPath() const { return FPreviewPath; }
    // The grid of the picker: cell size in pixels and rows and columns; 0
    // until an index gave them.
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Row() const { return FRow; }
    int Column() const { return FColumn; }
    // The pack whose index was read without error; empty otherwise.
    const std::string& LoadedPack() const { return FLoadedPack; }

private:
    void ReadIndex(const std::string& folder, const std::string& indexFile);

    WideString FAuthor;
    int FColumn = 0;
    std::string FLoadedPack;
    int FHeight = 0;
    std::vector<std::unique_ptr<TVxSmileyItem>> FItems;
    WideString FName;
    std::string FPreviewPath;
    WideString FDate;
    int FRow = 0;
    WideString FVersion;
    int FWidth = 0;
};

} // namespace vx::host
