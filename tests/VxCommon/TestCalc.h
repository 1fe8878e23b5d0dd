// A small dual interface and its type library for the framework tests.
#pragma once

#include "VxCommon/VxComObj.h"

namespace vxtest {

using namespace vx;

struct IVxTestCalc : IDispatch {
    static constexpr GUID iid = "{7A1D3C52-2B44-4C0E-9E61-0D5F3A9B7C01}"_guid;
    virtual HRESULT Add(std::int32_t a, std::int32_t b, std::int32_t* result) = 0;
    virtual HRESULT Get_Name(WideString* result) = 0;
    virtual HRESULT Set_Name(const WideString& value) = 0;
    // Swaps two variants owned by the caller.
    virtual HRESULT Swap(Variant* a, Variant* b) = 0;
    virtual HRESULT FailWithCode(std::int32_t code) = 0;
    virtual HRESULT FailWithText(const WideString& text) = 0;
};

struct IVxTestOther : IDispatch {
    static constexpr GUID iid = "{7A1D3C52-2B44-4C0E-9E61-0D5F3A9B7C02}"_guid;
    virtual HRESULT Ping(std::int32_t* result) = 0;
};

// The test program's own type library (describes IVxTestCalc only).
ITypeLib* TestTypeLibrary();

// The members run their bodies inside SafeCall and return the HRESULT it yields, so a raise in a
// body is turned into a result there.
class TTestCalc : public VxImplements<TVxDispatchObject, IVxTestOther, IVxTestCalc> {
public:
    // Plain signed addition: the sum must fit 32 bits, so 2147483647 + 1 is outside what a caller
    // may ask for.
    HRESULT Add(std::int32_t a, std::int32_t b, std::int32_t* result) override
    {
        return SafeCall([&] { *result = a + b; });
    }
    HRESULT Get_Name(WideString* result) override { return SafeCall([&] { *result = name_; }); }
    HRESULT Set_Name(const WideString& value) override { return SafeCall([&] { name_ = value; }); }
    HRESULT Swap(Variant* a, Variant* b) override { return SafeCall([&] { std::swap(*a, *b); }); }
    // Raises the code within the body instead of returning it, so that the path from exception to
    // HRESULT is what gets exercised.
    HRESULT FailWithCode(std::int32_t code) override { return SafeCall([&] { RaiseHResult(code); }); }
    HRESULT FailWithText(const WideString& text) override { return SafeCall([&] { RaiseVxErrorForTest(text); }); }
    HRESULT Ping(std::int32_t* result) override { return SafeCall([&] { *result = 1; }); }

    // Defined in the .cpp file, which includes VxDebug.h for RaiseVxError, so this header need
    // not.
    static void RaiseVxErrorForTest(const WideString& text);

private:
    // Empty until the first Set_Name; Get_Name assigns it to the caller's string.
    WideString name_;
};

} // namespace vxtest
