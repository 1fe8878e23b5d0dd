#include "REZAVoz/oxel/xml/XMLUtils.h"

#include "REZAVoz/oxel/xml/ValueReaders.h"
#include "VxCommon/VxDebug.h"
#include "platform/com/Errors.h"

namespace vx {

void XMLTagRemoveAll(TXMLTag& tag, WideStringView name)
{
    while (TXMLTag* child = tag.GetFirstTag(name))
        tag.RemoveTag(child);
}

HRESULT StandardResultOf(const TXMLTag& reply)
{
    const TXMLTag* error = reply.GetFirstTag(u"error");
    const std::int32_t code = error ? SToInt(error->AttributeView(u"code")) : 0;
    if (code == 0)
        return E_FAIL; // a failure is never reported as success
    return OxelErrorCodeToHResult(code);
}

void RaiseStandardResult(const TXMLTag& reply)
{
    RaiseHResult(StandardResultOf(reply));
}

std::string GetAppVersion()
{
    // The library and the host program are built together and share one version.
    return KELVO_VERSION;
}

} // namespace vx
