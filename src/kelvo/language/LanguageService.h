// The language service plugins reach through the main frame: the language
// the program speaks and the folder of its catalogues. Its life holds the
// event "/event/main/langage/change", which plugins may hook (the program
// never fires it: a new language takes effect at the next start).
// Main thread only.
#pragma once

#include "kelvo/com/VxMainLibrary.h"

#include "VxCommon/VxComObj.h"

namespace vx::host {

inline constexpr const char16_t* kLanguageChangeEvent = u"/event/main/langage/change";

class TVxLanguageService : public VxImplements<TVxDispatchObject, IVxMainLanguage> {
public:
    TVxLanguageService();
    ~TVxLanguageService() override;

    HRESULT Get_Language(WideString* result) override;
    // The program's folder followed by "locale".
    HRESULT Get_FilePath(WideString* result) override;

private:
    std::int32_t FLanguageChangeEvent = 0;
};

} // namespace vx::host
