/*
 * Keeps one preference layer as an element tree in memory and, when it has a file name, reads it
 * at construction and writes it back on save. Construction ends in init, which makes sure of a
 * root with its sections, converts the legacy layout and sets the section pointers that the other
 * methods work through. Setters change the tree and mark it dirty; save skips a clean tree, strips
 * passwords from a copy and replaces the file under a lock. After a failed write the tree stays
 * dirty.
 */
#include "REZAVoz/oxel/prefs/PrefFile.h"

#include "REZAVoz/oxel/signals/JabberCustomPres.h"
#include "REZAVoz/oxel/signals/JabberSessionLink.h"
#include "REZAVoz/oxel/xml/XMLTagParser.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/NamedMutex.h"
#include "platform/sys/WaitLock.h"
#include "platform/sys/WriteOpen.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace vx {

namespace {

// The order has to match slots in init, which pairs the two by index.
constexpr const char16_t* kSections[] = {u"prefs", u"presii", u"positions", u"profiles", u"local-bookmarks", u"ws"};

bool IsSection(WideStringView name)
{
    for (const char16_t* s : kSections)
        if (name == s)
            return true;
    return false;
}

bool EndsWith(WideStringView s, WideStringView tail)
{
    // "password" and "socks_password" match, "save_passwd" does not. The size test comes first
    // because the subtraction would wrap around for a shorter name.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The document as written: without any password, which stays in memory.
std::unique_ptr<TXMLTag> WithoutSecrets(const TXMLTag& root)
{
    // Working on a copy leaves the passwords usable in memory. Removing inside the loops relies on
    // ChildTags() handing out a list of its own.
    auto copy = std::make_unique<TXMLTag>(root);
    for (TXMLTag* section : copy->ChildTags()) {
        if (section->Name() == u"prefs") {
            for (TXMLTag* pref : section->ChildTags())
                if (EndsWith(pref->Name(), u"password"))
                    section->RemoveTag(pref);
        } else if (section->Name() == u"profiles") {
            for (TXMLTag* profile : section->ChildTags())
                for (TXMLTag* field : profile->ChildTags())
                    if (EndsWith(field->Name(), u"password"))
                        profile->RemoveTag(field);
        }
    }
    return copy;
}

// Every line ends with CR LF, the last one included.
std::string WithCrLf(const WideString& text)
{
    const std::string utf8 = WideToUtf8(text);
    std::string out;
    out.reserve(utf8.size() + 2);
    for (size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '\r') {
            // A CR LF pair counts as one line end, so its LF is skipped: "a\r\nb\nc" comes out as
            // "a\r\nb\r\nc\r\n".
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n')
                ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    // Added even when the text already ends in a line break, which then leaves an empty last line.
    out += "\r\n";
    return out;
}

} // namespace

// Leaves _root null, so init has to run before other use, as CreateFromResource does.
TPrefFile::TPrefFile() = default;

TPrefFile::TPrefFile(std::string filename) : _filename(std::move(filename))
{
    if (!_filename.empty()) {
        TXMLTagParser parser;
        try {
            parser.ParseFile(_filename);
            _root = parser.popTag();
        } catch (const std::exception&) {
            _root.reset(); // read as empty
        }
    }
    init();
}

TPrefFile::TPrefFile(const TXMLTag& root) : _root(std::make_unique<TXMLTag>(root))
{
    init();
}

std::unique_ptr<TPrefFile> TPrefFile::CreateFromResource(const std::string& /*name*/)
{
    std::unique_ptr<TPrefFile> f(new TPrefFile());
    f->init();
    return f;
}

TPrefFile::~TPrefFile() = default;

void TPrefFile::init()
{
    _dirty = false;
    _need_default_pres = false;
    if (!_root) {
        _root = std::make_unique<TXMLTag>(u"vantor");
        _root->setAttribute(u"version", u"0.9");
    }
    TXMLTag** slots[] = {&_pref, &_pres, &_pos, &_prof, &_bms, &_ws};
    for (size_t i = 0; i < std::size(kSections); ++i) {
        // Missing sections are added, so the section pointers are set from here on. They point
        // into _root and own nothing.
        TXMLTag* t = _root->GetFirstTag(kSections[i]);
        *slots[i] = t ? t : _root->AddTag(kSections[i]);
    }

    if (_root->AttributeView(u"version").empty()) {
        // Legacy layout: every setting was a child of the root.
        _dirty = true;
        _root->AssignTag(TXMLTag(u"vantor")); // takes the name; nothing else to add
        _root->setAttribute(u"version", u"0.9");
        _need_default_pres = true;
        // The sections, found or just added, are children of the root too; the continue below
        // keeps them while the old entries are removed.
        for (TXMLTag* child : _root->ChildTags()) {
            const WideStringView name = child->Name();
            if (name == u"presence") {
                _pres->AddTag(std::make_unique<TXMLTag>(*child));
            } else if (name == u"custom_pres") {
                _need_default_pres = false;
            } else if (name == u"profile") {
                _prof->AddTag(std::make_unique<TXMLTag>(*child));
            } else if (IsSection(name)) {
                continue;
            } else {
                const std::string key = WideToUtf8(name);
                const TXMLTagList entries = child->QueryTags(u"s");
                // A setting with "s" children becomes a list, one with text a value: "log_path"
                // holding "/tmp/x" turns into the preference "log_path" with value "/tmp/x". A
                // setting with neither is dropped.
                if (!entries.Empty()) {
                    std::vector<WideString> list;
                    for (TXMLTag* s : entries)
                        list.push_back(s->Data());
                    setStringlist(key, list);
                } else if (const WideString text = child->Data(); !text.empty()) {
                    setString(key, text);
                }
            }
            // Comes last, since name is a view into this child and the copies are made from it.
            _root->RemoveTag(child);
        }
        // No session is set yet during construction, so a failed write here fires no event; the
        // tree just stays dirty.
        save();
    }

    if (_ws->ChildCount() == 0) {
        // Runs once per document, as the added state keeps the section from being empty again. A
        // window "main" with height 400 becomes state/main/pos with h=400.
        TXMLTag* state = _ws->AddTag(u"state");
        for (TXMLTag* window : _pos->ChildTags()) {
            TXMLTag* pos = state->AddTag(window->Name())->AddTag(u"pos");
            pos->setAttribute(u"h", window->GetAttribute(u"height"));
            pos->setAttribute(u"w", window->GetAttribute(u"width"));
            pos->setAttribute(u"t", window->GetAttribute(u"top"));
            pos->setAttribute(u"l", window->GetAttribute(u"left"));
        }
        // Marked but not saved here, so the next save writes the file even if no setting was
        // changed.
        _dirty = true;
    }
}

TXMLTag* TPrefFile::PrefTag(std::string_view key) const
{
    return _pref->GetFirstTag(Utf8ToWide(key));
}

bool TPrefFile::hasPref(std::string_view key) const
{
    // True also for a key that has just list entries or no value; getBestFile then stays with this
    // layer.
    return PrefTag(key) != nullptr;
}

WideString TPrefFile::getString(std::string_view key) const
{
    const TXMLTag* t = PrefTag(key);
    return t ? t->GetAttribute(u"value") : WideString();
}

TPrefState TPrefFile::getState(std::string_view key) const
{
    const TXMLTag* t = PrefTag(key);
    if (!t)
        return psUnknown;
    const WideStringView state = t->AttributeView(u"state");
    if (state == u"ro")
        return psReadOnly;
    if (state == u"rw")
        return psReadWrite;
    if (state == u"inv")
        return psInvisible;
    // A missing state or an unknown word ends here, and lockedDown treats it as open.
    return psUnknown;
}

void TPrefFile::setString(std::string_view key, const WideString& value)
{
    _dirty = true;
    TXMLTag* t = PrefTag(key);
    if (value.empty()) {
        _pref->RemoveTag(t);
        return;
    }
    if (!t)
        t = _pref->AddTag(Utf8ToWide(key));
    // The state and "s" entries of an existing key stay as they are.
    t->setAttribute(u"value", value);
}

bool TPrefFile::fillStringlist(std::string_view key, std::vector<WideString>& list) const
{
    list.clear();
    const TXMLTag* t = PrefTag(key);
    if (!t)
        return false;
    for (TXMLTag* s : t->QueryTags(u"s"))
        list.push_back(s->Data());
    return true;
}

void TPrefFile::setStringlist(std::string_view key, const std::vector<WideString>& list)
{
    _dirty = true;
    TXMLTag* t = PrefTag(key);
    if (!t)
        t = _pref->AddTag(Utf8ToWide(key));
    // The new list replaces the old one. Unlike setString with empty text, an empty list leaves
    // the key in place, so this layer goes on answering, with no entries.
    for (TXMLTag* s : t->QueryTags(u"s"))
        t->RemoveTag(s);
    for (const WideString& entry : list)
        if (!entry.empty())
            t->AddBasicTag(u"s", entry);
}

std::unique_ptr<TXMLTag> TPrefFile::getXMLPref(std::string_view key) const
{
    const TXMLTag* t = PrefTag(key);
    return t ? std::make_unique<TXMLTag>(*t) : nullptr;
}

TXMLTag* TPrefFile::findPresenceTag(const WideString& title) const
{
    for (TXMLTag* p : _pres->QueryTags(u"presence"))
        if (p->AttributeView(u"name") == title)
            return p;
    return nullptr;
}

void TPrefFile::setPresence(const TJabberCustomPres& pres)
{
    _dirty = true;
    // An entry with the same title is filled again instead of a second one being added.
    TXMLTag* t = findPresenceTag(pres.title);
    if (!t)
        t = _pres->AddTag(u"presence");
    pres.FillTag(*t);
}

void TPrefFile::removeAllPresence()
{
    _dirty = true;
    _pres->ClearTags();
}

void TPrefFile::save()
{
    if (_filename.empty() || !_dirty)
        return;
    // Probed once per object and remembered: after a failed probe, later saves with changes just
    // report the error. A failed WriteFile is not remembered, so the next save tries again.
    if (_writable == pwsUnknown) {
        // A link at the name is not followed (nor its target made): the
        // file is not writable, and the user is told so.
        const WriteOpened probe = OpenForWriting(_filename, WriteOpen::Keep, 0600);
        _writable = probe.Error == 0 ? pwsWritable : pwsNotWritable;
    }
    if (_writable == pwsNotWritable || !WriteFile(WithoutSecrets(*_root)->XML())) {
        ReportWriteError();
        return;
    }
    _dirty = false;
}

bool TPrefFile::WriteFile(const WideString& text) const
{
    // Every writer of the file holds its lock while it writes: under it, what
    // a writer killed before its rename left behind goes first.
    NamedMutex fileMutex{std::filesystem::path(_filename)};
    WaitLock lock(fileMutex, kFileWait);
    // The wait ends after five seconds; save then reports the failure and keeps the changes.
    if (lock.Failed())
        return false;
    // Has to run under the lock: without it, this could remove a temporary that another writer is
    // still filling.
    RemoveStaleTemporaries(_filename);
    // A whole new file replaces the old one, so a failed write loses nothing.
    return WriteFileAtomically(_filename, WithCrLf(text)) == 0;
}

void TPrefFile::ReportWriteError() const
{
    if (_js)
        _js->FireEvent("/session/error/prefs-write", nullptr);
}

} // namespace vx
