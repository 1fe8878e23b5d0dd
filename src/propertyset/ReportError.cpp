/*
 * Puts readable text beside a failure code and hands the same code back, so a method can report
 * and return in one statement.
 */
#include "propertyset/ReportError.h"

#include "propertyset/ResultCodes.h"
#include "propertyset/SharboxClasses.h"

#include "platform/com/Errors.h"

namespace sharbox {

vx::HRESULT ReportError(const vx::GUID& clsid, vx::HRESULT code)
{
    const auto text = ResultCodeText(code);
    if (!text)
        return code;
    const SharboxClass* cls = FindSharboxClass(clsid);
    // A CLSID outside the class table gives an empty source; the text is still set.
    const vx::WideString source = cls ? vx::AnsiToWide(cls->progId) : vx::WideString();
    vx::SetErrorInfo(vx::CreateErrorInfo(vx::GUID_NULL, source, vx::AnsiToWide(*text)));
    return code;
}

} // namespace sharbox
