/*
 * Implements a font object that answers both through the IFont vtable and by dispatch id, and
 * reads other fonts by dispatch id. The getters and setters go through Get and Change, which work
 * on a whole FontDesc taken from Read: the bound target's if there is one, otherwise the object's
 * own value. Invoke sends writes to the same setters, so their range checks hold for both
 * interfaces. ReadFontDisp goes the other way and builds a FontDesc from a font object through its
 * IFontDisp; IsEqual uses it to read the font it is given.
 */
#include "platform/disp/Font.h"

#include "platform/com/Errors.h"

#include <atomic>
#include <optional>

namespace vx {

namespace {

struct FontMember {
    const char16_t* name;
    DISPID dispid;
};
constexpr FontMember kFontMembers[] = {
    {u"Name", DISPID_FONT_NAME},     {u"Size", DISPID_FONT_SIZE},     {u"Bold", DISPID_FONT_BOLD},
    {u"Italic", DISPID_FONT_ITALIC}, {u"Underline", DISPID_FONT_UNDER}, {u"Strikethrough", DISPID_FONT_STRIKE},
    {u"Weight", DISPID_FONT_WEIGHT}, {u"Charset", DISPID_FONT_CHARSET},
};

// Boldness is not stored but derived from the weight: 599 is not bold, 600 is. ReadFontDisp uses
// the same limit when Weight and Bold disagree, so both must change together.
bool IsBold(std::int16_t weight) { return weight >= 600; }

// One reference count serves both interfaces. Exactly one constructor argument decides the mode
// for the object's whole life: a target makes it live, a FontDesc makes it a value.
class FontObject final : public IFont, public IFontDisp {
public:
    explicit FontObject(std::unique_ptr<FontTarget> target) : target_(std::move(target)) {}
    explicit FontObject(const FontDesc& value) : value_(value) {}

    HRESULT QueryInterface(const IID& riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // IUnknown is reached through both bases, so one of them has to be picked. It must stay
        // the IFont one on every call, because COM compares IUnknown pointers to tell whether two
        // interfaces belong to the same object.
        if (riid == IUnknown::iid || riid == IFont::iid)
            *ppv = static_cast<IFont*>(this);
        else if (riid == IDispatch::iid || riid == IFontDisp::iid)
            *ppv = static_cast<IFontDisp*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override
    {
        // The decremented value is kept in a local because the member no longer exists after the
        // delete.
        const std::uint32_t n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

    // IFont
    HRESULT get_Name(WideString* result) override { return Get(result, [](const FontDesc& f) { return f.Name; }); }
    HRESULT put_Name(const WideString& value) override
    {
        // Throwing inside the callback leaves the font as it was, since Change stores the
        // description only after the callback returns.
        return Change([&](FontDesc& f) {
            if (value.empty())
                throw EOleSysError("A font needs a name", E_INVALIDARG);
            f.Name = value;
        });
    }
    HRESULT get_Size(std::int64_t* result) override { return Get(result, [](const FontDesc& f) { return f.Size; }); }
    HRESULT put_Size(std::int64_t value) override
    {
        return Change([&](FontDesc& f) {
            if (value <= 0)
                throw EOleSysError("A font size must be positive", E_INVALIDARG);
            f.Size = value;
        });
    }
    HRESULT get_Bold(WordBool* result) override
    {
        return Get(result, [](const FontDesc& f) { return ToWordBool(IsBold(f.Weight)); });
    }
    HRESULT put_Bold(WordBool value) override
    {
        // Setting Bold replaces the exact weight: a font of weight 900 set to bold comes out at
        // 700, and one of 300 set to not bold at 400.
        return Change([&](FontDesc& f) { f.Weight = value ? FW_BOLD : FW_NORMAL; });
    }
    HRESULT get_Italic(WordBool* result) override
    {
        return Get(result, [](const FontDesc& f) { return ToWordBool(f.Italic); });
    }
    HRESULT put_Italic(WordBool value) override { return Change([&](FontDesc& f) { f.Italic = value != 0; }); }
    HRESULT get_Underline(WordBool* result) override
    {
        return Get(result, [](const FontDesc& f) { return ToWordBool(f.Underline); });
    }
    HRESULT put_Underline(WordBool value) override { return Change([&](FontDesc& f) { f.Underline = value != 0; }); }
    HRESULT get_Strikethrough(WordBool* result) override
    {
        return Get(result, [](const FontDesc& f) { return ToWordBool(f.Strikethrough); });
    }
    HRESULT put_Strikethrough(WordBool value) override
    {
        return Change([&](FontDesc& f) { f.Strikethrough = value != 0; });
    }
    HRESULT get_Weight(std::int16_t* result) override
    {
        return Get(result, [](const FontDesc& f) { return f.Weight; });
    }
    HRESULT put_Weight(std::int16_t value) override
    {
        return Change([&](FontDesc& f) {
            if (value < 0 || value > 1000)
                throw EOleSysError("A font weight lies between 0 and 1000", E_INVALIDARG);
            f.Weight = value;
        });
    }
    HRESULT get_Charset(std::int16_t* result) override
    {
        return Get(result, [](const FontDesc& f) { return f.Charset; });
    }
    HRESULT put_Charset(std::int16_t value) override { return Change([&](FontDesc& f) { f.Charset = value; }); }
    HRESULT get_hFont(HFONT* result) override
    {
        if (result)
            *result = 0;
        return E_NOTIMPL;
    }
    HRESULT Clone(IFont** result) override
    {
        if (!result)
            return E_POINTER;
        *result = nullptr;
        // The clone is a snapshot, even of a bound font: later changes to the target do not reach
        // it. Detach passes the reference on to the caller, who must release it.
        return SafeCallGuard([&] { *result = CreateFontValue(Read()).Detach(); });
    }
    HRESULT IsEqual(IFont* other) override
    {
        if (!other)
            return E_POINTER;
        bool same = false;
        // The other font is read by dispatch id, so it may be another implementation as long as it
        // offers IFontDisp. The comparison covers every field of FontDesc, and a failed read is
        // returned as an error rather than as "not equal".
        const HRESULT hr = SafeCallGuard([&] { same = Read() == ReadFontDisp(other); });
        return Failed(hr) ? hr : (same ? S_OK : S_FALSE);
    }
    HRESULT SetRatio(std::int32_t, std::int32_t) override { return E_NOTIMPL; }
    HRESULT QueryTextMetrics(void*) override { return E_NOTIMPL; }
    HRESULT AddRefHfont(HFONT) override { return E_NOTIMPL; }
    HRESULT ReleaseHfont(HFONT) override { return E_NOTIMPL; }
    HRESULT SetHdc(HDC) override { return E_NOTIMPL; }

    // IDispatch of IFontDisp: the standard ids, no type information.
    HRESULT GetTypeInfoCount(std::uint32_t* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(std::uint32_t, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(const IID&, const WideString* names, std::uint32_t count, LCID, DISPID* dispids) override
    {
        if (count == 0)
            return S_OK;
        if (!names || !dispids)
            return E_POINTER;
        HRESULT hr = S_OK;
        // Only names[0] can be a member; the names after it would be parameter names, which font
        // properties do not have. Asking for "Size" and one more name gives the ids 2 and
        // DISPID_UNKNOWN, with DISP_E_UNKNOWNNAME as the result.
        for (std::uint32_t i = 0; i < count; ++i) {
            dispids[i] = DISPID_UNKNOWN;
            if (i == 0)
                for (const FontMember& m : kFontMembers)
                    if (WideSameText(m.name, names[0]))
                        dispids[0] = m.dispid;
            if (dispids[i] == DISPID_UNKNOWN)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT Invoke(DISPID dispid, const IID&, LCID, std::uint16_t flags, DISPPARAMS* params, Variant* result,
                   EXCEPINFO*, std::uint32_t* argErr) override
    {
        const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
        if (put) {
            // The new value is the single argument, so it is rgvarg[0]. Deref below lets it be
            // passed by reference as well.
            if (!params || params->cArgs != 1)
                return DISP_E_BADPARAMCOUNT;
            const Variant& v = params->rgvarg[0].Deref();
            // The conversions run here, outside the guard in Change, so their cast errors have to
            // be caught here. Errors raised inside a setter already come back as its result code.
            try {
                switch (dispid) {
                case DISPID_FONT_NAME: return put_Name(v.ToString());
                // Automation gives the size in points, while put_Size takes ten-thousandths.
                // Adding 0.5 before the cut rounds to the nearest: 8.25 gives 82500.5 and so
                // 82500, and a product of 82499.9999 also ends at 82500.
                case DISPID_FONT_SIZE: return put_Size(static_cast<std::int64_t>(v.ToDouble() * 10000.0 + 0.5));
                case DISPID_FONT_BOLD: return put_Bold(ToWordBool(v.ToBool()));
                case DISPID_FONT_ITALIC: return put_Italic(ToWordBool(v.ToBool()));
                case DISPID_FONT_UNDER: return put_Underline(ToWordBool(v.ToBool()));
                case DISPID_FONT_STRIKE: return put_Strikethrough(ToWordBool(v.ToBool()));
                case DISPID_FONT_WEIGHT: return put_Weight(static_cast<std::int16_t>(v.ToInt32()));
                case DISPID_FONT_CHARSET: return put_Charset(static_cast<std::int16_t>(v.ToInt32()));
                default: return DISP_E_MEMBERNOTFOUND;
                }
            } catch (const EVariantTypeCastError&) {
                if (argErr)
                    *argErr = 0;
                return DISP_E_TYPEMISMATCH;
            }
        }
        // DISPATCH_METHOD counts as a read too, so DispatchCallByName, which sends only that flag,
        // can fetch a font property.
        if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)))
            return DISP_E_MEMBERNOTFOUND;
        if (params && params->cArgs != 0)
            return DISP_E_BADPARAMCOUNT;
        FontDesc f;
        // Reading a bound target may raise, and the guard turns that into a result code before any
        // property is picked.
        if (const HRESULT hr = SafeCallGuard([&] { f = Read(); }); Failed(hr))
            return hr;
        Variant value;
        switch (dispid) {
        case DISPID_FONT_NAME: value = Variant(f.Name); break;
        // Size already counts ten-thousandths, as a currency does, so it passes without rounding:
        // 82500 is 8.25 points.
        case DISPID_FONT_SIZE: value = Variant::FromCurrency(f.Size); break;
        case DISPID_FONT_BOLD: value = Variant(IsBold(f.Weight)); break;
        case DISPID_FONT_ITALIC: value = Variant(f.Italic); break;
        case DISPID_FONT_UNDER: value = Variant(f.Underline); break;
        case DISPID_FONT_STRIKE: value = Variant(f.Strikethrough); break;
        case DISPID_FONT_WEIGHT: value = Variant(f.Weight); break;
        case DISPID_FONT_CHARSET: value = Variant(f.Charset); break;
        default: return DISP_E_MEMBERNOTFOUND;
        }
        if (result)
            *result = std::move(value);
        return S_OK;
    }

private:
    // Private, so the object cannot live on the stack or be deleted from outside; Release is the
    // one place that destroys it.
    ~FontObject() = default;

    // Fetched anew on each call and not cached, so a bound font shows changes made directly to its
    // target.
    FontDesc Read() { return target_ ? target_->Read() : value_; }

    // Clears the result before reading, so the caller finds a default value there if the read
    // fails.
    template <class T, class F>
    HRESULT Get(T* result, F&& field)
    {
        if (!result)
            return E_POINTER;
        *result = T{};
        return SafeCallGuard([&] { *result = field(Read()); });
    }
    // Reads the whole description, changes a copy and stores it back. A setter on a bound font
    // therefore writes all the fields, and a failure to read or a rejected value happens before
    // anything is written. The two steps are not locked against other writers of the target.
    template <class F>
    HRESULT Change(F&& change)
    {
        return SafeCallGuard([&] {
            FontDesc f = Read();
            change(f);
            if (target_)
                target_->Write(f);
            else
                value_ = f;
        });
    }

    // Starts at zero, so whoever creates the object must take a reference before the first
    // Release.
    std::atomic<std::uint32_t> refs_{0};
    // Null for a font that holds its own value; value_ is used only in that case.
    std::unique_ptr<FontTarget> target_;
    FontDesc value_;
};

// Reads one property with an empty argument list and turns a failure code into an exception, so
// that ReadFontDisp can chain conversions on the returned variant.
Variant GetFontProperty(IDispatch* font, DISPID id)
{
    DISPPARAMS none{};
    Variant value;
    EXCEPINFO info;
    std::uint32_t argErr = 0;
    const HRESULT hr = font->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, &info, &argErr);
    if (Failed(hr))
        throw EOleSysError("Reading a font property failed", hr);
    return value;
}

} // namespace

ComPtr<IFont> CreateBoundFont(std::unique_ptr<FontTarget> target)
{
    return ComPtr<IFont>(new FontObject(std::move(target)));
}

ComPtr<IFont> CreateFontValue(const FontDesc& font) { return ComPtr<IFont>(new FontObject(font)); }

FontDesc ReadFontDisp(IUnknown* font)
{
    // IFontDisp is required even when the object also offers IFont, because the reads below go
    // through Invoke.
    const ComPtr<IFontDisp> disp = QueryAs<IFontDisp>(font);
    if (!disp)
        throw EOleSysError("The object is no font", E_NOINTERFACE);
    FontDesc f;
    f.Name = GetFontProperty(disp.Get(), DISPID_FONT_NAME).ToString();
    const Variant size = GetFontProperty(disp.Get(), DISPID_FONT_SIZE);
    // A currency already holds ten-thousandths and is taken as it is. Another type is read as
    // points and rounded, so a double of 12 becomes 120000.
    f.Size = size.Deref().Type() == VT_CY ? size.RawInt() : static_cast<std::int64_t>(size.ToDouble() * 10000.0 + 0.5);
    // The next step checks this weight against Bold, and Bold wins: 650 with Bold false becomes
    // 400, 300 with Bold true becomes 700, and 900 with Bold true stays 900.
    f.Weight = static_cast<std::int16_t>(GetFontProperty(disp.Get(), DISPID_FONT_WEIGHT).ToInt32());
    // A font whose weight says nothing of boldness still says it in Bold.
    if (GetFontProperty(disp.Get(), DISPID_FONT_BOLD).ToBool() != IsBold(f.Weight))
        f.Weight = IsBold(f.Weight) ? FW_NORMAL : FW_BOLD;
    f.Italic = GetFontProperty(disp.Get(), DISPID_FONT_ITALIC).ToBool();
    f.Underline = GetFontProperty(disp.Get(), DISPID_FONT_UNDER).ToBool();
    f.Strikethrough = GetFontProperty(disp.Get(), DISPID_FONT_STRIKE).ToBool();
    f.Charset = static_cast<std::int16_t>(GetFontProperty(disp.Get(), DISPID_FONT_CHARSET).ToInt32());
    return f;
}

} // namespace vx
