// The short sentences of the logged-in user: the sentence object, the list
// with its file shortsentence.xml in the user's folder, and the program-wide
// list of the current login. Plugins reach both through the program's type
// library. Main thread only.
#pragma once

#include "kelvo/com/VxMainLibrary.h"
#include "kelvo/sentencefile/ShortSentenceFile.h"

#include "VxCommon/VxComObj.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vx::host {

// Fired asynchronously with the list (its IVxShortSentenceList) and an empty
// second parameter: after the list was read, and after each successful save.
inline constexpr const char16_t* kShortSentenceAfterLoadEvent = u"/event/main/shortsentence/afterload";
inline constexpr const char16_t* kShortSentenceAfterSaveEvent = u"/event/main/shortsentence/aftersave";

// The list's file in a user's folder.
inline constexpr const char* kShortSentenceFileName = "shortsentence.xml";

class TVxShortSentence : public VxImplements<TVxDispatchObject, IVxShortSentence> {
public:
    TVxShortSentence() { InstallMainTypeLibrary(); }

    HRESULT Get_Sentence(WideString* result) override;
    HRESULT Set_Sentence(const WideString& value) override;
    HRESULT Get_JID(WideString* result) override;
    HRESULT Set_JID(const WideString& value) override;
    HRESULT Get_Group(WideString* result) override;
    HRESULT Set_Group(const WideString& value) override;
    HRESULT Get_ShortCut(std::int32_t* result) override;
    HRESULT Set_ShortCut(std::int32_t value) override;
    // Kept as given, read back unchanged.
    HRESULT Get_SendDirect(WordBool* result) override;
    HRESULT Set_SendDirect(WordBool value) override;
    // Kept as a flag, read back as -1 or 0.
    HRESULT Get_IsHtml(WordBool* result) override;
    HRESULT Set_IsHtml(WordBool value) override;

private:
    WideString FGroup;
    bool FIsHtml = false;
    WideString FJID;
    WordBool FSendDirect = 0;
    WideString FSentence;
    std::int32_t FShortCut = 0;
};

// One sentence's values read through its interface (any implementation).
TShortSentenceRecord ReadShortSentence(IVxShortSentence* sentence);

class TVxShortSentenceList : public VxImplements<TVxDispatchObject, IVxShortSentenceList> {
public:
    // Told once, with a text for the user, when the file could not be read:
    // one that is no list is moved aside and the list starts empty; one that
    // cannot be read at all is left, and the list is not saved over it.
    using TNotice = std::function<void(const WideString& text)>;

    // Registers both events and reads `fileName` (Load).
    explicit TVxShortSentenceList(std::string fileName, TNotice notice = {});
    // Releases every sentence and removes both events.
    ~TVxShortSentenceList() override;

    HRESULT Add(const WideString& valSentence, const WideString& valJID, const WideString& valGroup,
                std::int32_t valShortCut, WordBool valSendDirect, WordBool valIsHtml) override;
    HRESULT Delete(std::int32_t valIndex) override;
    HRESULT Remove(const WideString& valJID) override;
    HRESULT Clear() override;
    // Writes the whole list: a temporary file renamed over the old one, so a
    // failed save leaves the old file as it was.
    HRESULT Save() override;
    HRESULT Get_Items(std::int32_t valIndex, IVxShortSentence** ppValItem) override;
    HRESULT Get_Count(std::int32_t* pValCount) override;

    // Appends the sentences of the file (none when it does not exist), then
    // fires afterload.
    void Load();
    // Removes that sentence object; nothing when it is none or not listed.
    void RemoveItem(IVxShortSentence* item);

    const std::vector<ComPtr<IVxShortSentence>>& Sentences() const { return FList; }
    const std::string& FileName() const { return FFileName; }
    // Where an unreadable file was moved; empty when none was.
    const std::string& SetAsideName() const { return FSetAsideName; }

private:
    void Append(const TShortSentenceRecord& record);
    // Moves a file that is no list out of the way of later saves and tells the user.
    void SetAside(const std::string& reason);
    // Leaves a file that cannot be read or moved as it is, keeps the saves
    // from it and tells the user.
    void Keep(const std::string& reason);
    IVxShortSentence* At(std::int32_t index) const;

    std::string FFileName;
    TNotice FNotice;
    std::vector<ComPtr<IVxShortSentence>> FList;
    std::int32_t FAfterSaveEvent = 0;
    std::int32_t FAfterLoadEvent = 0;
    std::string FSetAsideName;
    // An unreadable file that could not be moved: saving would destroy it.
    bool FKeepFile = false;
};

// The current login's list; none while logged out.
TVxShortSentenceList* ShortSentenceList();
// Makes the list of the user's folder (which ends with a separator) and
// makes it the current one; a failure is logged and leaves none.
void CreateShortSentenceList(const std::string& userPath, TVxShortSentenceList::TNotice notice = {});
// Releases the program's reference; plugins may hold theirs longer.
void FreeShortSentenceList();

} // namespace vx::host
