/*
 * Rewrites a tag from the template's fields, clearing old children and text first, so filling the
 * same tag again leaves no duplicates.
 */
#include "REZAVoz/oxel/signals/JabberCustomPres.h"

#include "REZAVoz/oxel/xml/XMLTag.h"

#include <string>

namespace vx {

void TJabberCustomPres::FillTag(TXMLTag& tag) const
{
    tag.ClearTags();
    tag.ClearCData();
    tag.setAttribute(u"name", title);
    tag.AddBasicTag(u"show", Show);
    tag.AddBasicTag(u"status", Status);
    tag.AddBasicTag(u"priority", Utf8ToWide(std::to_string(_pri)));
    tag.AddBasicTag(u"hotkey", hotkey);
}

} // namespace vx
