// The set file reader on arbitrary documents: no crash, no sanitizer report;
// a failed load changes nothing, and what a loaded set writes reads again.
#include "propertyset/PropertySet.h"
#include "propertyset/PropertySetXml.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using sharbox::IPropertySet;
    using sharbox::PropertySet;
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    vx::ComPtr<IPropertySet> set;
    if (PropertySet::CreateInstance(IPropertySet::iid, set.VoidAddress()) != vx::S_OK)
        std::abort();
    // Without a folder of its own, no reference is followed: nothing on disk is read.
    sharbox::XmlLoadOptions options;
    options.fullLoad = true;
    if (vx::Failed(sharbox::LoadPropertySetXml(*PropertySet::From(set.Get()), document, options))) {
        std::int32_t count = -1;
        set->Get_Count(&count);
        if (count != 0)
            std::abort(); // a failed load changes nothing
        return 0;
    }
    std::string written;
    if (vx::Failed(sharbox::WritePropertySetXml(set.Get(), written)))
        return 0;
    // What was written reads back (references it cannot follow stay empty).
    vx::ComPtr<IPropertySet> again;
    PropertySet::CreateInstance(IPropertySet::iid, again.VoidAddress());
    if (vx::Failed(sharbox::LoadPropertySetXml(*PropertySet::From(again.Get()), written, options)))
        std::abort();
    return 0;
}
