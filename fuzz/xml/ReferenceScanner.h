// The tag scanner, name check and attribute sort as they were before their
// runs were made faster: the model the code in use must agree with, part for
// part (type, name, text, attributes, positions, whether a start tag is
// well-formed). Kept as they were, but for how a tag is read, which changed
// on purpose so that the scanner frames a stream as the stream cutter does:
// an end tag runs to its first ">" with no attributes (a quote in it used to
// start a value that could hide the ">"), and a start tag's attributes follow
// "name = 'value'" with nothing else between them (junk before "=" or the
// quote used to be skipped, which let the two read one stream apart); a start
// tag that does not is marked, as the stream cutter refuses it.
#pragma once

#include "REZAVoz/oxel/xml/AttrList.h"
#include "REZAVoz/oxel/xml/OXELXmlParser.h"
#include "REZAVoz/oxel/xml/XmlDeclarations.h"
#include "platform/text/WideString.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vxfuzz {

using namespace vx;

class TReferenceScanner {
public:
    // Bounds on entity replacement: nesting depth, and characters replaced per
    // document. Past them a reference stays as written.
    static constexpr size_t kMaxEntityDepth = 64;
    static constexpr size_t kMaxEntityExpansion = size_t{1} << 20;

    TReferenceScanner();
    virtual ~TReferenceScanner();
    TReferenceScanner(const TReferenceScanner&) = delete;
    TReferenceScanner& operator=(const TReferenceScanner&) = delete;

    // Releases the document and every declaration; normalisation back on.
    void Clear();
    // Copies the text (up to its first NUL) as the document; false when it
    // cannot be allocated.
    bool LoadFromBuffer(WideStringView text);
    // Reads a UTF-8 file as the document (a missing file gives an empty one).
    void LoadFromFile(const std::string& fileName);
    void StartScan();
    // Moves to the next part; false at the end of the document.
    bool Scan();

    // The current part; valid until the next Scan.
    TPartType CurPartType() const noexcept { return curType_; }
    WideStringView CurName() const noexcept { return curName_; }
    WideStringView CurContent() const noexcept { return curContent_; }
    // The attributes sorted by name (repeated names all kept).
    const TAttrList& CurAttr();
    // The attributes in document order (after references and declared defaults).
    std::span<TAttrList::Pair> CurAttrPairs() noexcept { return {attrs_.data(), attrs_.size()}; }
    // Positions of the part's first and last character in the text scanned.
    const char16_t* CurStart() const noexcept { return curStart_; }
    const char16_t* CurFinal() const noexcept { return curFinal_; }
    // True when the text part is the document's text itself: no reference was
    // replaced, so it holds no "<".
    bool CurContentIsPlain() const noexcept { return contentPlain_; }
    // A tag that the text ended inside has a last character other than ">".
    bool CurTagComplete() const noexcept { return curFinal_ && *curFinal_ == u'>'; }
    // False for a start tag without a name, with a "/" not right before its
    // ">", or with attributes that do not follow name, "=", quoted value.
    bool CurTagWellFormed() const noexcept { return tagWellFormed_; }

    bool Normalize() const noexcept { return FNormalize; }
    void SetNormalize(bool on) noexcept { FNormalize = on; }
    // Whether declarations of a document type declaration are read and used.
    // Text from the network is scanned with this off: the declaration is then
    // skipped as a whole.
    bool UseDeclarations() const noexcept { return useDeclarations_; }
    void SetUseDeclarations(bool on) noexcept { useDeclarations_ = on; }

    // The start of the document's text (CurStart of its parts points into it).
    const char16_t* Text() const noexcept { return FBuffer.data(); }
    const WideString& Source() const noexcept { return FSource; }
    const WideString& XmlVersion() const noexcept { return FXmlVersion; }
    const WideString& Encoding() const noexcept { return FEncoding; }
    bool Standalone() const noexcept { return FStandalone; }
    const WideString& RootName() const noexcept { return FRootName; }
    const WideString& CurEncoding() const noexcept { return FCurEncoding; }

    const TNvpList<TElemDef>& Elements() const noexcept { return Elements_; }
    const TNvpList<TEntityDef>& Entities() const noexcept { return Entities_; }
    const TNvpList<TEntityDef>& ParEntities() const noexcept { return ParEntities_; }
    const TNvpList<TNotationDef>& Notations() const noexcept { return Notations_; }

protected:
    // A scanner over an external entity's text. No part of the system reads
    // external entities: the default yields none.
    virtual std::unique_ptr<TReferenceScanner> LoadExternalEntity(WideStringView systemId, WideStringView publicId,
                                                                WideStringView notation);
    virtual WideString TranslateEncoding(WideStringView text);
    // Called for every declaration read; does nothing.
    virtual void DtdElementFound(const TDtdElementRec& rec);

private:
    struct StackNode {
        const char16_t* LastPos;
        WideString Encoding;
        std::unique_ptr<TReferenceScanner> Scanner;
    };

    void ClearState() noexcept;
    void ResetPart() noexcept;
    size_t OwnValue(WideString&& value);
    void FixOwnedValues() noexcept;
    const char16_t* PopEntity();
    const char16_t* LastChar(const char16_t* p) const noexcept;

    void ScanTag(const char16_t* p);
    const char16_t* AnalyzeAttributes(const char16_t* p);
    void ApplyAttributeDefaults();
    bool ScanContent(const char16_t* p);
    void ScanCData(const char16_t* p);
    void ScanComment(const char16_t* p);
    void ScanProlog(const char16_t* p);
    void ScanPI(const char16_t* p);
    void ScanDoctype(const char16_t* p);
    const char16_t* ScanSubset(const char16_t* p, size_t depth);
    const char16_t* ScanEntityDecl(const char16_t* p);
    const char16_t* ScanAttListDecl(const char16_t* p);
    const char16_t* ScanElementDecl(const char16_t* p);
    const char16_t* ScanNotationDecl(const char16_t* p);

    // Reference handling shared by text and attribute values.
    bool AppendReference(WideStringView name, bool inAttribute, size_t depth, WideString& out);
    void DecodeAttributeValue(WideStringView raw, size_t depth, WideString& out);
    const char16_t* FindReferenceEnd(const char16_t* amp);
    bool TakeBudget(size_t chars) noexcept;

    std::vector<char16_t> FBuffer; // document, NUL, padding
    WideString FSource;
    WideString FXmlVersion;
    WideString FEncoding;
    bool FStandalone = false;
    WideString FRootName;
    const char16_t* FDtdcStart = nullptr;
    const char16_t* FDtdcFinal = nullptr;
    bool FNormalize = true;
    bool useDeclarations_ = true;
    WideString FCurEncoding;
    std::vector<StackNode> EntityStack;
    TNvpList<TElemDef> Elements_;
    TNvpList<TEntityDef> Entities_;
    TNvpList<TEntityDef> ParEntities_;
    TNvpList<TNotationDef> Notations_;
    size_t expanded_ = 0;

    // Current part.
    const char16_t* pos_ = nullptr; // where the next part starts
    TPartType curType_ = ptNone;
    WideStringView curName_;
    WideStringView curContent_;
    const char16_t* curStart_ = nullptr;
    const char16_t* curFinal_ = nullptr;
    bool tagWellFormed_ = true;
    std::vector<TAttrList::Pair> attrs_;
    std::vector<int> owner_;          // per attribute: index into decoded_, or -1
    std::vector<WideString> decoded_; // attribute values that needed replacement
    size_t decodedUsed_ = 0;
    std::optional<TAttrList> curAttrList_;
    WideString content_; // text that needed replacement or packing
    bool contentPlain_ = false;

    // Where the last search for the end of a reference stopped.
    const char16_t* refSearchFrom_ = nullptr;
    const char16_t* refSearchHit_ = nullptr;
};

// The name check and the attribute sort of the tree builder.
bool ReferenceIsXmlName(WideStringView name) noexcept;
size_t ReferenceSortScanned(std::span<TAttrList::Pair> pairs) noexcept;

} // namespace vxfuzz
