// The chat view: a theme page in a web engine view that shows a conversation.
// The page may render through script functions of fixed names; for each it
// lacks the view writes HTML of its own. Page calls are asynchronous, in the
// order made, those of one loop turn in one script run. Peer HTML is cleaned
// (VxHtmlCleaner) before the page sees it. Calls go to the page at most once a
// frame: a flood of messages shares one script run. Whatever reads or runs
// script on the page goes through RunScript, which sends the calls made
// before it first. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <QWebEngineView>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QWebChannel;

namespace vx {

// One display call, kept as it was made: a room's message keeps how the room
// names its sender and whether it is the user's own, as the page shows them;
// program-made HTML is kept as the page took it.
struct TMessageItem {
    enum TKind : std::uint8_t { ikMessage, ikSysText, ikLine, ikSysHtml, ikGroupMessage, ikHtml, ikInsert, ikFileOffer };
    ComPtr<IVxXMPPMessage> Message;
    WideString Text; // a system text or notice; a message's sender where named; program-made HTML; an offer's text
    TKind Kind = ikMessage;
    bool History = false;
    bool Own = false; // a room message the user sent
    // A file offer's line: the offer, its target path, offset and resume flag.
    ComPtr<IDispatch> Offer{};
    WideString Path{};
    std::int64_t Offset = 0;
    bool Resume = false;
};

// Display calls in the order made, bounded as the message pool bounds a
// sender's unread messages: past the bounds the oldest leave, and the count
// of those that left is kept to be told on the page.
class TVxDisplayCalls {
public:
    static constexpr std::size_t kMaxCount = 1000;
    static constexpr std::size_t kMaxBytes = std::size_t{16} << 20;

    void Push(TMessageItem item);
    // Those of `later` after these, within the bounds.
    void Append(TVxDisplayCalls&& later);
    // Takes a live message out; false when it is not among them.
    bool Take(IVxXMPPMessage* message);
    void Clear();
    bool Empty() const noexcept { return FItems.empty() && FLeftOut == 0; }
    const std::deque<TMessageItem>& Items() const noexcept { return FItems; }
    std::size_t Bytes() const noexcept { return FBytes; }
    // How many left past the bounds since the last clear.
    std::int64_t LeftOut() const noexcept { return FLeftOut; }
    // Counts `count` more as left out (those a page said were not shown).
    void AddLeftOut(std::int64_t count) noexcept { FLeftOut += count; }

private:
    static std::size_t SizeOf(const TMessageItem& item);
    std::deque<TMessageItem> FItems;
    std::size_t FBytes = 0;
    std::int64_t FLeftOut = 0;
};

// The owner's object for the page's window.external, and answers the owner
// already knows (the page reads them synchronously, like properties).
struct TVxPageExternalObject {
    ComPtr<IDispatch> Object;
    QVariantMap Known;
};

class TVxHtmlEditor : public QWebEngineView {
public:
    explicit TVxHtmlEditor(QWidget* parent = nullptr);
    ~TVxHtmlEditor() override;

    // Setting a new page (accepted by OnSetNewDefaultPage when set) loads it;
    // the same page again does nothing. Empty means "about:blank".
    const WideString& DefaultPage() const noexcept { return FDefaultPage; }
    void SetDefaultPage(const WideString& page);
    // The page has loaded and its channel is up; until then display calls queue.
    bool IsLoaded() const noexcept { return FLoaded; }
    // Whether the loaded page defines the script function (probed once at load).
    bool HasScriptMember(const QString& name) const { return FMembers.contains(name); }

    // A conversation's message; `sender`, where given, names its sender in
    // place of the address's name (a room occupant's private message names
    // the occupant, not the room).
    void AppendMessage(IVxXMPPMessage* message, bool history, const WideString& sender = {});
    // A room's message; `sender` is how the room window names its sender (the
    // occupant list's name, look-alikes told apart), which the theme shows in
    // place of the nickname of the message's address.
    void AppendGroupMessage(IVxXMPPMessage* message, bool own, const WideString& sender = {});
    // A system line in plain text: whatever it holds shows as written.
    void AppendSysMessage(const WideString& text);
    // A system line the program wrote in HTML (a notice with its own links):
    // cleaned like a peer's message, so only genuine own links stay links.
    void AppendSysHtml(const WideString& html);
    void AppendLine();
    // Empties the view and what waits for its page.
    void ClearContent();
    // Takes a live message back from what waits for the page: its owner
    // shows it another way (from a log that holds it). False when it did not wait.
    bool TakeQueuedMessage(IVxXMPPMessage* message);
    // Of the calls that left what waits for the page past its bounds, that
    // many messages its owner shows another way (from a log that holds
    // them): they are not told as left out.
    void LeftOutShownElsewhere(std::int64_t count);
    // Whether the frame may close; answered through the callback (a page
    // asked gets 2 s, then the answer is false). Never a nested loop.
    void CanCloseTransfers(std::function<void(bool)> answer);
    void ClearTransferObjects();
    // Calls the page's "appendFileRecvMessage" with the offer as an object of
    // the page (its properties read once, its members called by name), the
    // text, the target path, the offset (a 64-bit count) and the resume flag.
    void AppendFileRecvMessage(IDispatch* offer, const WideString& text, const WideString& path,
                               std::int64_t offset, bool resume);
    // Program-made HTML appended at the end of the body (the caller cleans
    // anything from outside first).
    void AppendHtml(const WideString& html);
    void AppendText(const WideString& text);
    // A link of a safe scheme (http, https, ftp, mailto, xmpp); others show as text.
    void AppendLink(const WideString& url, const WideString& caption);
    void SetWordWrap(bool on);
    // Sends the calls made so far to the page now, not at the frame's end.
    void Flush();
    // Runs a script on the page after every call made before it; `done`, when
    // given, gets the script's value. Reads of the page go through here.
    void RunScript(const QString& script, std::function<void(const QVariant&)> done = {});
    // Program-made HTML (or text, escaped) at the start of the page's
    // selection, or at the end when nothing of the page is selected.
    void InsertHtml(const WideString& html);
    void InsertText(const WideString& text);
    // HTML handed over by a page or a plugin: cleaned like a peer's message
    // (no pictures, only genuine own links), then inserted like InsertHtml.
    void InsertOutsideHtml(const WideString& html);

    // Events.
    std::function<bool(TVxHtmlEditor* sender, const WideString& newPage)> OnSetNewDefaultPage;
    std::function<void(TVxHtmlEditor* sender)> OnDocumentReady;
    // Asked before each page load for the page's external object.
    std::function<TVxPageExternalObject(TVxHtmlEditor* sender)> OnGetExternal;
    // Keys before the page sees them; a handler may change or zero the key.
    std::function<void(int& key, Qt::KeyboardModifiers shift)> OnKeyDown;
    std::function<void(int& key, Qt::KeyboardModifiers shift)> OnKeyUp;
    std::function<void(QString& text)> OnKeyPress;

    // The session whose own roster item and roster pages receive as
    // "extVxUser" and "extVxRoster" (the program's session by default).
    static void SetSessionSource(std::function<ComPtr<IVxXMPPSession>()> source);
    // How the view's own HTML (pages without "appendMessage") names a sender
    // and tells the own messages: the program hands in its look-ups. Without
    // them the address names the sender and no message is the own.
    struct THost {
        std::function<WideString(const WideString& jid)> JIDName;
        std::function<WideString()> OwnJID;
    };
    static void SetHost(THost host);
    // Only the conversation theme's own page gets them: a view whose pages
    // may come from elsewhere (side panels, portal pages, the history page)
    // never offers them. Takes effect at the next load.
    void SetSessionObjects(bool offered) { FSessionObjects = offered; }
    // How long a loaded page may take to report ready before it loads again
    // (15 s; a test of a page that never becomes ready shortens it).
    static void SetReadyLimit(int ms);

    // Internal: the page's bootstrap reports the functions it found, with
    // the number of the load it was started for.
    void PageReady(int load, const QStringList& members);
    // Internal: hands an object of a call over to the page, once.
    QObject* TakePageObject(int id);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Load();
    // The load's page has loaded: its bootstrap (given again where the
    // engine left it out) starts the page's channel for this load.
    void StartPage();
    // The load's page did not report ready in time: loaded again, a few times.
    void PageNotReady();
    void DocumentLoaded();
    void FlushQueue();
    void ClearQueue();
    // A display call: to the page when it is ready, and kept as what it
    // showed; else kept for it.
    void Show(TMessageItem item);
    void Render(const TMessageItem& item);
    void RenderMessage(IVxXMPPMessage* message, bool history, const WideString& sender);
    void RenderGroupMessage(IVxXMPPMessage* message, bool own, const WideString& sender);
    void RenderSysText(const WideString& text);
    // Starts the batch's next entry (JSON text) and makes sure it goes out.
    QString& Entry();
    void Run(const QJsonArray& operation);
    // An entry of the page's `operation` on program-made HTML (loaded).
    void HtmlEntry(QStringView operation, const WideString& html);
    void RunBatch();
    void CallPage(const QString& function, const QJsonArray& arguments = {});
    // One entry per message: the page runs its hookImages right after the
    // call. The arguments are the message's snapshot and then `tail`, JSON
    // text of the further arguments, each after a comma.
    void ShowOnPage(const QString& function, IVxXMPPMessage* message, const WideString& sender = {},
                    QStringView tail = {});
    void WatchKeys();
    void FallbackMessage(IVxXMPPMessage* message, bool history, const WideString& sender);
    void WriteSnapshot(QString& out, IVxXMPPMessage* message, const WideString& sender) const;

    WideString FDefaultPage;
    // Held while the view lives. The page's end gives every waiting script
    // call an answer, inside this view's destructor: such an answer reaches
    // no one, as what asked (the view's owner) is going too.
    std::shared_ptr<int> FLife = std::make_shared<int>(0);
    bool FLoaded = false;
    bool FSessionObjects = false;
    // The load under way (counted): only the page started for it is ready.
    int FLoad = 0;
    // Loads again of a page that did not become ready, since one last did.
    int FTries = 0;
    static constexpr int kMaxTries = 3;
    QTimer FReadyTimer;
    QStringList FMembers;
    // What waits for the page, and what the page showed since it was last
    // emptied: a page loaded again (a theme switch, a renderer that died)
    // shows that first.
    TVxDisplayCalls FQueue;
    TVxDisplayCalls FShown;
    QString FBatch; // the batch's entries as JSON text, comma-separated
    QHash<QString, QString> FNames; // shown names of this batch's senders
    // A batch goes at the next turn of the loop when the last went a frame
    // ago or more, else at that frame's end.
    static constexpr int kFrameMs = 16;
    QElapsedTimer FLastRun;
    QTimer FRunTimer;
    // This load's channel: parent of the view's host and of every object the
    // page reaches; a load makes a new one with all of them registered.
    QPointer<QWebChannel> FChannel;
    QHash<int, QPointer<QObject>> FObjects; // objects of calls the page has not taken yet
    int FLastObject = 0;
    QPointer<QWidget> FKeyTarget;
};

} // namespace vx
