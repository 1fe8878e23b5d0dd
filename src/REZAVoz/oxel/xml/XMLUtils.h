// Small helpers of the XMPP core around elements: clean-up, error replies,
// lists with attached objects and the host program's version.
#pragma once

#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/com/Types.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vx {

// Removes and frees every child element of that (trimmed) name.
void XMLTagRemoveAll(TXMLTag& tag, WideStringView name);

// The result code of an error reply: 0x80049C40 plus the "code" of its first
// "error" child (as an unsigned 16-bit number); a failure code (E_FAIL) when
// there is no error child or no readable non-zero code.
HRESULT StandardResultOf(const TXMLTag& reply);
// Raises that result code as a COM error ("Ole Error"); never returns.
[[noreturn]] void RaiseStandardResult(const TXMLTag& reply);

// For a list of texts with attached objects: frees every object, keeps the texts.
template <class Text, class Object>
void ClearStringListObjects(std::vector<std::pair<Text, std::unique_ptr<Object>>>& list)
{
    for (auto& entry : list)
        entry.second.reset();
}

// The version of the host program ("FileVersion"), sent as the client version.
std::string GetAppVersion();

} // namespace vx
