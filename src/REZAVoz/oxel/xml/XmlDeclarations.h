// The declarations a document type declaration may hold, as the scanner keeps them.
#pragma once

#include "REZAVoz/oxel/xml/NvpList.h"

#include <cstdint>
#include <vector>

namespace vx {

// An entity: internal (Value) or external (SystemId/PublicId, NotationName for unparsed).
struct TEntityDef : TNvpNode {
    using TNvpNode::TNvpNode;
    WideString SystemId;
    WideString PublicId;
    WideString NotationName;
    bool External = false;
    // Value followed by a NUL and scan padding, so the scanner can read it in place.
    std::vector<char16_t> Text;
};

struct TNotationDef : TNvpNode {
    using TNvpNode::TNvpNode;
    WideString PublicId;
};

enum TAttrType : std::uint8_t { atUnknown, atCData, atID, atIDRef, atIDRefs, atEntity, atEntities,
                                atNmToken, atNmTokens, atNotation, atEnumeration };
enum TAttrDefaultType : std::uint8_t { adDefault, adRequired, adImplied, adFixed };

// One attribute of an attribute-list declaration; the default value in Value.
struct TAttrDef : TNvpNode {
    using TNvpNode::TNvpNode;
    WideString TypeDef;
    WideString Notations;
    TAttrType AttrType = atUnknown;
    TAttrDefaultType DefaultType = adImplied;
};

enum TElemType : std::uint8_t { etEmpty, etAny, etMixed, etChildren };

// An element declaration and the attribute definitions declared for it.
struct TElemDef : TNvpList<TAttrDef> {
    WideString Name;
    TElemType ElemType = etAny;
    WideString Definition;
};

enum TDtdElemType : std::uint8_t { deElement, deAttList, deEntity, deParEntity, deNotation, dePI, deComment };

// What the declaration hook is told about one declaration.
struct TDtdElementRec {
    TDtdElemType ElementType;
    const char16_t* Start;
    const char16_t* Final;
    WideStringView Name;
    WideStringView Value;
};

} // namespace vx
