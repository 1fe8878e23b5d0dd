// Main thread only.
#include "kelvo/sentencescomposer/ComposerSentences.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "Components/VxComponent/VxShortCut.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/chat/ComposerEditor.h"
#include "kelvo/chat/FormSend.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/language/Language.h"
#include "kelvo/sentences/ModifySentence.h"
#include "kelvo/sentences/ShortSentence.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QStringList>
#include <QToolButton>

#include <map>
#include <utility>
#include <vector>

namespace vx::host {

namespace {

// Offers the login's short sentences in the composer, as a menu and by hot key.
// InstallComposerSentences hooks both into the composer services; each call then works out the
// conversation from the recipients, filters the current list by it and inserts the chosen text.
// The list is read anew each time, so nothing here has to follow its changes. The menu also leads
// to the add dialog, after which the list is saved.
constexpr std::size_t kCaptionLength = 10;
const QString kGroupMenuName = QStringLiteral("mnuSentenceGroup");

// What "Set ShortSentence" opens; none: the item is off.
std::function<void()>& SentenceOptions()
{
    // Made at the first call, so it can be used whatever the order in which other statics are set
    // up.
    static std::function<void()> show;
    return show;
}

// The login's sentences in list order, with their index in the list.
std::vector<std::pair<int, TShortSentenceRecord>> SentencesInScope(const WideString& scope)
{
    std::vector<std::pair<int, TShortSentenceRecord>> result;
    TVxShortSentenceList* list = ShortSentenceList();
    if (!list)
        return result;
    int index = 0;
    for (const ComPtr<IVxShortSentence>& item : list->Sentences()) {
        TShortSentenceRecord record = ReadShortSentence(item.Get());
        if (SentenceInScope(record, scope))
            result.emplace_back(index, std::move(record));
        // Counts the sentences out of scope too, so the number is the place in the whole list: if
        // the second of three does not fit, the result carries 0 and 2.
        ++index;
    }
    return result;
}

// Inserts the sentence where the caret is; sends it too when asked.
void InsertSentence(TfrmSend& composer, const WideString& sentence, bool send)
{
    composer.Editor().FocusCaret();
    composer.InsertText(sentence);
    if (send)
        composer.btnSend->click();
}

// Without regard to case, as the sentence dialog tells hot keys apart.
bool SameBareJID(const WideString& a, const WideString& b)
{
    return Q(a).compare(Q(b), Qt::CaseInsensitive) == 0;
}

} // namespace

// An empty result means that there is no single conversation, because there are no recipients or
// several different ones. Resources are cut off before comparing, so "a/x;A/y" counts as one and
// gives "a", while "a/x;b/x" gives nothing.
WideString ComposerSentenceScope(const TfrmSend& composer)
{
    WideString scope;
    const QStringList recipients = Q(composer.GetRecipients(true)).split(u';', Qt::SkipEmptyParts);
    for (const QString& recipient : recipients) {
        const WideString bare = JIDWithoutRes(recipient.toStdU16String());
        if (scope.empty())
            scope = bare;
        else if (!SameBareJID(scope, bare))
            return {}; // several conversations: no sentence of one of them
    }
    return scope;
}

// A sentence without a JID fits everywhere. One with a JID needs a matching scope and is left out
// when the scope is empty. Only the sentence's JID is cut here; `scope` must come without a
// resource.
bool SentenceInScope(const TShortSentenceRecord& sentence, const WideString& scope)
{
    if (sentence.JID.empty())
        return true;
    return !scope.empty() && SameBareJID(JIDWithoutRes(sentence.JID), scope);
}

WideString ShortenCaption(const WideString& text)
{
    // The limit counts UTF-16 units without the dots: 10 units stay as they are, 11 become the
    // first 10 and "...", 13 in all.
    if (text.size() <= kCaptionLength)
        return text;
    // Falls to 9 when the tenth unit is the first half of a surrogate pair, so a character on
    // units 10 and 11 is dropped whole.
    std::size_t cut = kCaptionLength;
    // Never split a character in two.
    if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF)
        --cut;
    return text.substr(0, cut) + u"...";
}

void BuildComposerSentenceMenu(TfrmSend& composer, QMenu& menu)
{
    // The group menus of the last time are children of the menu, which
    // clearing its items leaves alive.
    for (QMenu* old : menu.findChildren<QMenu*>(kGroupMenuName, Qt::FindDirectChildrenOnly))
        old->deleteLater();
    menu.clear();
    menu.setToolTipsVisible(true);
    const auto sentences = SentencesInScope(ComposerSentenceScope(composer));
    // Keyed by the name shown, so sentences with no group share a submenu with those whose group
    // has the default name as its text. Submenus appear in the order of their first sentence, not
    // sorted.
    std::map<WideString, QMenu*> groups;
    // Turns null when the composer is destroyed; the handlers test it before they use the
    // composer.
    QPointer<TfrmSend> owner(&composer);
    for (const auto& [index, sentence] : sentences) {
        const WideString group = sentence.Group.empty() ? TranslateText(u"Default Group") : sentence.Group;
        // A reference to the map's slot, so a submenu made below is found again by the next
        // sentence of the group.
        QMenu*& groupMenu = groups[group];
        if (!groupMenu) {
            groupMenu = menu.addMenu(Q(group));
            groupMenu->setObjectName(kGroupMenuName);
            groupMenu->setToolTipsVisible(true);
        }
        QAction* item = groupMenu->addAction(Q(ShortenCaption(sentence.Sentence)));
        item->setToolTip(OutsideToolTip(sentence.Sentence));
        item->setStatusTip(OutsideText(sentence.Sentence));
        item->setData(index);
        if (sentence.ShortCut != 0) {
            // Shown beside the caption; the editor's key handling does the work.
            item->setShortcut(QKeySequence(ShortCutToKeyCombination(static_cast<std::uint16_t>(sentence.ShortCut))));
            // Keeps the key from triggering this action while the focus is in the editor, where
            // InsertSentenceOfHotKey answers it.
            item->setShortcutContext(Qt::WidgetShortcut);
        }
        // The handler carries its own copy, so a click inserts the text the menu was built with,
        // even if the list has changed since. Here Ctrl decides about sending; SendDirect counts
        // only for hot keys.
        const WideString text = sentence.Sentence;
        QObject::connect(item, &QAction::triggered, &composer, [owner, text] {
            if (owner)
                InsertSentence(*owner, text, QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier));
        });
    }
    if (sentences.empty())
        menu.addAction(Q(TranslateText(u"none sentence")))->setEnabled(false);
    menu.addSeparator();
    QAction* add = menu.addAction(Q(TranslateText(u"Add ShortSentence")));
    add->setObjectName(QStringLiteral("mnuAddSentence"));
    add->setEnabled(ShortSentenceList() != nullptr);
    QObject::connect(add, &QAction::triggered, &composer, [owner] {
        if (owner)
            AddComposerSentence(*owner);
    });
    QAction* set = menu.addAction(Q(TranslateText(u"Set ShortSentence")));
    set->setObjectName(QStringLiteral("mnuSetSentence"));
    set->setEnabled(false);
    if (SentenceOptions()) {
        set->setEnabled(true);
        // Asks for the callback again at the click and runs a copy, so replacing it while it runs
        // does not destroy it.
        QObject::connect(set, &QAction::triggered, &composer, [] {
            if (const std::function<void()> show = SentenceOptions())
                show();
        });
    }
}

// True tells the caller that the key was used. Of several sentences in scope with the same key,
// the first in list order wins.
bool InsertSentenceOfHotKey(TfrmSend& composer, std::uint16_t shortcut)
{
    // A sentence without a hot key holds 0, so a 0 let through would insert the first of those.
    if (shortcut == 0)
        return false;
    for (const auto& [index, sentence] : SentencesInScope(ComposerSentenceScope(composer))) {
        // Compares the full 32 bits, so a stored value outside 0 to 65535 matches no key.
        if (sentence.ShortCut != static_cast<std::int32_t>(shortcut))
            continue;
        composer.InsertText(sentence.Sentence);
        if (sentence.SendDirect != 0)
            composer.btnSend->click();
        return true;
    }
    return false;
}

void AddComposerSentence(TfrmSend& composer)
{
    try {
        if (!AddSentenceByDialog(composer.GetRecipients(false), composer.window()))
            return;
        // The dialog only appends to the list, so the file is written here. If that fails, the
        // user sees the reason, and the sentence stays in the list in memory.
        if (TVxShortSentenceList* list = ShortSentenceList())
            OleCheck(list->Save());
    } catch (const std::exception& e) {
        DebugMsg(std::string("Composer: short sentence not saved: ") + e.what());
        ShowMessageBox(AppName, Utf8ToWide(e.what()), 1);
    }
}

void InstallComposerSentences(std::function<void()> showSentenceOptions)
{
    SentenceOptions() = std::move(showSentenceOptions);
    // Changes two entries in a copy of the current services and sets it back, so that hooks
    // installed by others are kept.
    TVxComposerServices services = ComposerServices();
    services.BuildSentenceMenu = [](TfrmSend& composer, QMenu& menu, const WideString&) {
        BuildComposerSentenceMenu(composer, menu);
    };
    services.SentenceHotKey = [](TfrmSend& composer, std::uint16_t shortcut) {
        return InsertSentenceOfHotKey(composer, shortcut);
    };
    SetComposerServices(std::move(services));
}

} // namespace vx::host
