// Turns any result code into a message in a chosen language: the system's
// message, else the language's translation catalogue, else the fallback text.
#pragma once

#include "propertyset/MessageCatalogue.h"
#include "propertyset/SharboxInterfaces.h"
#include "propertyset/SharboxObject.h"

#include <filesystem>
#include <mutex>
#include <optional>

namespace sharbox {

class ErrorMessage final : public SharboxObject<IErrorMessage> {
public:
    // Catalogues are looked up in `localeFolder` (default: "locale" beside
    // the library file).
    explicit ErrorMessage(std::filesystem::path localeFolder = {});

    static vx::HRESULT CreateInstance(const vx::IID& riid, void** ppv) { return Create<ErrorMessage>(riid, ppv); }

    // IErrorMessage. Language is a language id (VT_I4, VT_UI4) or a language
    // name such as "zh_CN"; a name that is not a plain language tag is
    // refused with E_INVALIDARG.
    vx::HRESULT Get_Language(Variant* value) override;
    vx::HRESULT Set_Language(const Variant& value) override;
    vx::HRESULT GetErrorMessage(vx::HRESULT hr, WideString* errorMessage) override;

private:
    std::mutex mutex_;
    std::filesystem::path localeFolder_;
    Variant language_;
    std::optional<MessageCatalogue> catalogue_;
};

} // namespace sharbox
