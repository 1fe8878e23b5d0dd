// Fonts of another module for the font tests: one with IFontDisp answering
// by the standard ids (its IFont answers nothing), one with IFont only.
#pragma once

#include "VxCommon/VxComObj.h"
#include "platform/disp/Font.h"

namespace vxtest {

using namespace vx;

// IFont whose members all answer E_NOTIMPL.
struct IFontStubs : IFont {
    // The out pointer is never written here or in the getters below, so a caller that skips the
    // HRESULT goes on with whatever its variable held before.
    HRESULT get_Name(WideString*) override { return E_NOTIMPL; }
    HRESULT put_Name(const WideString&) override { return E_NOTIMPL; }
    HRESULT get_Size(std::int64_t*) override { return E_NOTIMPL; }
    HRESULT put_Size(std::int64_t) override { return E_NOTIMPL; }
    HRESULT get_Bold(WordBool*) override { return E_NOTIMPL; }
    HRESULT put_Bold(WordBool) override { return E_NOTIMPL; }
    HRESULT get_Italic(WordBool*) override { return E_NOTIMPL; }
    HRESULT put_Italic(WordBool) override { return E_NOTIMPL; }
    HRESULT get_Underline(WordBool*) override { return E_NOTIMPL; }
    HRESULT put_Underline(WordBool) override { return E_NOTIMPL; }
    HRESULT get_Strikethrough(WordBool*) override { return E_NOTIMPL; }
    HRESULT put_Strikethrough(WordBool) override { return E_NOTIMPL; }
    HRESULT get_Weight(std::int16_t*) override { return E_NOTIMPL; }
    HRESULT put_Weight(std::int16_t) override { return E_NOTIMPL; }
    HRESULT get_Charset(std::int16_t*) override { return E_NOTIMPL; }
    HRESULT put_Charset(std::int16_t) override { return E_NOTIMPL; }
    HRESULT get_hFont(HFONT*) override { return E_NOTIMPL; }
    HRESULT Clone(IFont**) override { return E_NOTIMPL; }
    HRESULT IsEqual(IFont*) override { return E_NOTIMPL; }
    HRESULT SetRatio(std::int32_t, std::int32_t) override { return E_NOTIMPL; }
    HRESULT QueryTextMetrics(void*) override { return E_NOTIMPL; }
    HRESULT AddRefHfont(HFONT) override { return E_NOTIMPL; }
    HRESULT ReleaseHfont(HFONT) override { return E_NOTIMPL; }
    HRESULT SetHdc(HDC) override { return E_NOTIMPL; }
};

// An IFont of another module without IFontDisp: no font to copy from.
class TNotAFont : public VxImplementsUnknown<TVxInterfacedObject, IFontStubs> {};

// A font of another module: its IFont answers nothing, its IFontDisp answers
// by the standard ids.
class TForeignFont : public VxImplementsUnknown<TVxInterfacedObject, IFontStubs, IFontDisp> {
public:
    // A count of 0 with S_OK means that there is no type information, which agrees with
    // GetTypeInfo failing below. The pointer must not be null.
    HRESULT GetTypeInfoCount(std::uint32_t* count) override { *count = 0; return S_OK; }
    HRESULT GetTypeInfo(std::uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Every name is refused and the DISPID array stays unwritten, so a caller reaches the values
    // only by passing the numeric ids straight to Invoke.
    HRESULT GetIDsOfNames(const IID&, const WideString*, std::uint32_t, LCID, DISPID*) override
    {
        return DISP_E_UNKNOWNNAME;
    }
    // The call flags and the DISPPARAMS are not looked at: a known id gives its fixed value
    // whatever kind of call is made. For those ids the result pointer must be valid.
    HRESULT Invoke(DISPID id, const IID&, LCID, std::uint16_t, DISPPARAMS*, Variant* result, EXCEPINFO*,
                   std::uint32_t*) override
    {
        switch (id) {
        case DISPID_FONT_NAME: *result = Variant(u"DejaVu Serif"); break;
        // Currency holds ten-thousandths, so 140000 is a size of 14.
        case DISPID_FONT_SIZE: *result = Variant::FromCurrency(140000); break;
        case DISPID_FONT_BOLD: *result = Variant(true); break;
        case DISPID_FONT_ITALIC: *result = Variant(true); break;
        // The one false among the four flags: a reader that mixes up underline with italic or
        // strikethrough gets a visibly different font.
        case DISPID_FONT_UNDER: *result = Variant(false); break;
        case DISPID_FONT_STRIKE: *result = Variant(true); break;
        // The braces with std::int16_t make the Variant a 16-bit one, the width IFont uses for
        // weight and charset; a bare 700 would be an int.
        case DISPID_FONT_WEIGHT: *result = Variant(std::int16_t{700}); break;
        case DISPID_FONT_CHARSET: *result = Variant(std::int16_t{134}); break;
        // Returns before anything is stored, so the caller's Variant keeps its old value.
        default: return DISP_E_MEMBERNOTFOUND;
        }
        return S_OK;
    }
};

} // namespace vxtest
