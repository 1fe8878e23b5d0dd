// OLE fonts: IFont (through the vtable) and IFontDisp (by dispatch id), and a
// font object that is either a value of its own or bound live to a font
// somewhere else (a widget's), read and written on every call.
#pragma once

#include "platform/disp/Dispatch.h"

#include <cstdint>
#include <memory>

namespace vx {

// Native font and device handles of the system; this platform has none.
using HFONT = std::uintptr_t;
using HDC = std::uintptr_t;

struct IFont : IUnknown {
    static constexpr GUID iid = "{BEF6E002-A874-101A-8BBA-00AA00300CAB}"_guid;
    virtual HRESULT get_Name(WideString* result) = 0;
    virtual HRESULT put_Name(const WideString& value) = 0;
    // Points in ten-thousandths (a currency value).
    virtual HRESULT get_Size(std::int64_t* result) = 0;
    virtual HRESULT put_Size(std::int64_t value) = 0;
    virtual HRESULT get_Bold(WordBool* result) = 0;
    virtual HRESULT put_Bold(WordBool value) = 0;
    virtual HRESULT get_Italic(WordBool* result) = 0;
    virtual HRESULT put_Italic(WordBool value) = 0;
    virtual HRESULT get_Underline(WordBool* result) = 0;
    virtual HRESULT put_Underline(WordBool value) = 0;
    virtual HRESULT get_Strikethrough(WordBool* result) = 0;
    virtual HRESULT put_Strikethrough(WordBool value) = 0;
    virtual HRESULT get_Weight(std::int16_t* result) = 0;
    virtual HRESULT put_Weight(std::int16_t value) = 0;
    virtual HRESULT get_Charset(std::int16_t* result) = 0;
    virtual HRESULT put_Charset(std::int16_t value) = 0;
    virtual HRESULT get_hFont(HFONT* result) = 0;
    virtual HRESULT Clone(IFont** result) = 0;
    virtual HRESULT IsEqual(IFont* other) = 0;
    virtual HRESULT SetRatio(std::int32_t logical, std::int32_t himetric) = 0;
    virtual HRESULT QueryTextMetrics(void* metrics) = 0;
    virtual HRESULT AddRefHfont(HFONT font) = 0;
    virtual HRESULT ReleaseHfont(HFONT font) = 0;
    virtual HRESULT SetHdc(HDC dc) = 0;
};

// The automation face of a font: its properties by the standard dispatch ids.
struct IFontDisp : IDispatch {
    static constexpr GUID iid = "{BEF6E003-A874-101A-8BBA-00AA00300CAB}"_guid;
};

constexpr DISPID DISPID_FONT_NAME = 0;
constexpr DISPID DISPID_FONT_SIZE = 2;
constexpr DISPID DISPID_FONT_BOLD = 3;
constexpr DISPID DISPID_FONT_ITALIC = 4;
constexpr DISPID DISPID_FONT_UNDER = 5;
constexpr DISPID DISPID_FONT_STRIKE = 6;
constexpr DISPID DISPID_FONT_WEIGHT = 7;
constexpr DISPID DISPID_FONT_CHARSET = 8;

constexpr std::int16_t FW_NORMAL = 400;
constexpr std::int16_t FW_BOLD = 700;

struct FontDesc {
    WideString Name;
    std::int64_t Size = 0; // points in ten-thousandths
    std::int16_t Weight = FW_NORMAL;
    bool Italic = false;
    bool Underline = false;
    bool Strikethrough = false;
    std::int16_t Charset = 1; // the default character set
    friend bool operator==(const FontDesc&, const FontDesc&) = default;
};

// Where a bound font lives. Read and Write may raise (EOleSysError with the
// code the font's member then answers), e.g. when the owner has gone.
class FontTarget {
public:
    virtual ~FontTarget() = default;
    virtual FontDesc Read() = 0;
    virtual void Write(const FontDesc& font) = 0;
};

// A font bound to the target: every member reads or writes it.
ComPtr<IFont> CreateBoundFont(std::unique_ptr<FontTarget> target);
// A font holding a value of its own (what Clone makes).
ComPtr<IFont> CreateFontValue(const FontDesc& font);

// Reads any OLE font through IFontDisp, by the standard dispatch ids; raises
// E_NOINTERFACE for an object that is no font, or the failure of a read.
FontDesc ReadFontDisp(IUnknown* font);

} // namespace vx
