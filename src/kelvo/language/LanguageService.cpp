// Main thread only.
#include "kelvo/language/LanguageService.h"

#include "kelvo/core/Folders.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/language/Language.h"

namespace vx::host {

// Reads the language through GetCurrentLanguageCode on each call instead of keeping a copy. The
// constructor registers the change event and keeps its number, which the destructor needs to
// remove it again.
TVxLanguageService::TVxLanguageService()
{
    InstallMainTypeLibrary();
    OleCheck(RegisterEvent(kLanguageChangeEvent, &FLanguageChangeEvent));
}

TVxLanguageService::~TVxLanguageService()
{
    (void)RemoveEvent(FLanguageChangeEvent);
}

HRESULT TVxLanguageService::Get_Language(WideString* result)
{
    return SafeCall([&] { *result = Utf8ToWide(GetCurrentLanguageCode()); });
}

HRESULT TVxLanguageService::Get_FilePath(WideString* result)
{
    return SafeCall([&] { *result = Utf8ToWide(AppPath + "locale"); });
}

} // namespace vx::host
