// The composer's short sentences: the Sentence menu of a chat's composer and
// its Ctrl+Shift hot keys, both over the login's list. A sentence with a JID
// is offered only in the conversation with that one recipient. Main thread only.
#pragma once

#include "kelvo/sentencefile/ShortSentenceFile.h"

#include <cstdint>
#include <functional>

class QMenu;

namespace vx::host {

class TfrmSend;

// The bare JID whose scoped sentences the composer offers: its recipient's
// when it has exactly one, else empty (then only sentences of no JID).
WideString ComposerSentenceScope(const TfrmSend& composer);
// The sentence is offered under that scope.
bool SentenceInScope(const TShortSentenceRecord& sentence, const WideString& scope);
// A menu caption: texts over 10 characters become their first 10 and "...".
WideString ShortenCaption(const WideString& text);

// Fills the Sentence menu: the sentences in scope grouped by their group
// ("Default Group" for none), or "none sentence"; then "Add ShortSentence"
// and "Set ShortSentence". Choosing a sentence inserts it, with Ctrl held
// also sends.
void BuildComposerSentenceMenu(TfrmSend& composer, QMenu& menu);
// Inserts the first sentence in scope whose hot key is `shortcut`, and sends
// when it is marked to be sent at once. True when there was one.
bool InsertSentenceOfHotKey(TfrmSend& composer, std::uint16_t shortcut);
// "Add ShortSentence": the dialog preset with the first recipient; OK adds
// the sentence to the login's list and saves the list.
void AddComposerSentence(TfrmSend& composer);

// Gives every composer the menu and hot keys; "Set ShortSentence" runs
// `showSentenceOptions` (the options dialog's short-sentence page).
void InstallComposerSentences(std::function<void()> showSentenceOptions);

} // namespace vx::host
