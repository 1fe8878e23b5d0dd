// Main thread only.
#include "kelvo/portal/SmsForm.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/language/Tr.h"
#include "kelvo/portal/PortalConfig.h"
#include "kelvo/portal/WebSignOn.h"
#include "kelvo/portalanswers/JsonText.h"
#include "platform/text/WideString.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace vx::host {

namespace {

// Holds what a sign-in brought: the addresses, the four books, the account and the history. The
// waiting window fills it step by step, the SMS form shows it, and FreeSmsForm empties it. Its
// Generation tells the form when there is something new to show.
TVxSmsState gState;
// Also the owner of the HTTP client. The form is made hidden when a sign-in starts, to hold that
// client, and is shown by Tick at the end.
std::unique_ptr<TfrmSms> gForm;

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

// "连接失败" with what went wrong.
QString ConnectFailed(const QString& reason)
{
    // A reason such as "timeout" goes on a second line in brackets; without one the bare text
    // stands.
    return reason.isEmpty() ? Tr(u"连接失败") : Tr(u"连接失败") + QStringLiteral("\n(") + reason + u')';
}

// Builds two levels, groups and their people. A person's mobile number is kept in Qt::UserRole,
// where TakeFromList reads it; UserRole + 1 holds the kind of entry. A book that was not loaded
// leaves the tree empty.
void FillTree(QTreeWidget* tree, const std::optional<std::vector<TVxSmsGroup>>& book)
{
    tree->clear();
    if (!book)
        return;
    for (const TVxSmsGroup& group : *book) {
        auto* node = new QTreeWidgetItem(tree, {Q(group.Name)});
        // Ticking a group ticks its people.
        node->setFlags(node->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
        node->setCheckState(0, Qt::Unchecked);
        node->setData(0, Qt::UserRole + 1, Tr(u"部门"));
        for (const TVxSmsPerson& person : group.People) {
            auto* leaf = new QTreeWidgetItem(node, {Q(person.Name)});
            leaf->setFlags(leaf->flags() | Qt::ItemIsUserCheckable);
            leaf->setCheckState(0, Qt::Unchecked);
            leaf->setData(0, Qt::UserRole + 1, Tr(u"用户"));
            leaf->setData(0, Qt::UserRole, Q(person.Mobile));
        }
    }
}

QTreeWidget* Tree(QWidget* parent, const char* name)
{
    auto* tree = new QTreeWidget(parent);
    tree->setObjectName(QString::fromLatin1(name));
    tree->setHeaderHidden(true);
    return tree;
}

} // namespace

TVxSmsState& SmsState() { return gState; }
TfrmSms* SmsForm() { return gForm.get(); }

// Ends everything that belongs to the login that leaves: the waiting window, the pending requests,
// the form and the state.
void FreeSmsForm()
{
    // A sign-in under way ends with its window; no answer the portal still
    // sends reaches the state, and the client with the portal's session
    // cookie goes with the form (retired: a nested loop may run in it).
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* waiting = dynamic_cast<TfrmSmsWaiting*>(window))
            waiting->close();
    // Cancelled before the form is retired, because a retired form may live on for a while and an
    // answer arriving then would write into the emptied state.
    if (gForm && gForm->Http())
        gForm->Http()->Cancel();
    Retire(gForm);
    gState = TVxSmsState();
}

void ShowSmsWaiting()
{
    // Showing it is what starts the sign-in, through showEvent and FormShow.
    auto* waiting = new TfrmSmsWaiting; // deleted when closed
    waiting->show();
}

// --- waiting form -------------------------------------------------------------------

TfrmSmsWaiting::TfrmSmsWaiting(QWidget* owner) : TVxForm(owner)
{
    // close() thus also frees the window, but later, when control is back in the event loop. A
    // callback can still meet it closed and alive, which is why FormShow asks isVisible.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Tr(u"短信服务器连接"));
    auto* layout = new QVBoxLayout(this);
    proProgress = new QProgressBar(this);
    proProgress->setObjectName(QStringLiteral("proProgress"));
    proProgress->setRange(0, 100);
    proProgress->setValue(0);
    proProgress->setMinimumWidth(320);
    TntButton1 = new QPushButton(Tr(u"取消"), this);
    TntButton1->setObjectName(QStringLiteral("TntButton1"));
    layout->addWidget(proProgress);
    layout->addWidget(TntButton1, 0, Qt::AlignRight);
    connect(TntButton1, &QPushButton::clicked, this, &QWidget::close);
    // Tick runs once a second and is where a finished sign-in is noticed, so the SMS form appears
    // on the second tick after FDone is set.
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, [this] { Tick(); });
    Timer1.start();
}

// The cancel button, a failure and a plain close all end here. FDone marks the sign-in whose
// client the SMS form goes on using.
TfrmSmsWaiting::~TfrmSmsWaiting()
{
    // A sign-in that did not finish leaves no client behind: the next one
    // starts with new cookies.
    if (!FDone && gForm && gForm->Http())
        gForm->SetHttp(nullptr);
}

int TfrmSmsWaiting::Progress() const { return proProgress->value(); }

// A window can get more than one show event; FShown lets the sign-in start with the first.
void TfrmSmsWaiting::showEvent(QShowEvent* e)
{
    TVxForm::showEvent(e);
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

// The common end of a failed start. Callers return right after it, since the window may be gone
// once the box is closed.
void TfrmSmsWaiting::Fail(const QString& text)
{
    // The start is over: no progress window stays behind at 0 %. Closed
    // first, since the box waits for the user; nothing of this window is
    // touched after it.
    Timer1.stop();
    close();
    ShowPortalWarning(text);
}

// Checks the configuration, reuses an earlier sign-in if there is one, or else posts the login and
// hands over to Download when the answer names the addresses.
void TfrmSmsWaiting::FormShow()
{
    const TVxOAInfo info = ReadOAInfo();
    if (const QString problem = OAInfoProblem(info); !problem.isEmpty()) {
        Fail(problem);
        return;
    }
    proProgress->setValue(0);
    // Both are asked. DeptBook is filled by the first download already, but when a later one fails
    // the destructor drops the client, so the next start signs in afresh. Reuse leaves Generation
    // as it was, and the form keeps the user's ticks.
    if (gForm && gForm->Http() && gState.DeptBook) {
        FDone = true; // an earlier sign-in is reused
        return;
    }
    FDone = false;
    if (!gForm)
        gForm = std::make_unique<TfrmSms>();
    // A client still there is kept together with its cookies.
    if (!gForm->Http())
        gForm->SetHttp(std::make_unique<TVxPortalHttp>(TVxHttpProfile{
            kSmsUserAgent, "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, */*",
            "zh-cn"}));
    const TVxFormFields fields{{info.UserField, WideToUtf8(LoginName())},
                               {info.PasswordField, WideToUtf8(LoginPassword())},
                               {info.ActionField, "sms"}};
    // The client belongs to gForm and not to this window, so an answer can arrive after the window
    // was freed. The QPointer is null then.
    QPointer<TfrmSmsWaiting> self(this);
    gForm->Http()->Post(info.LoginUrl, fields, info.LoginUrl, info.ExtraHeader, [self](const TVxHttpResult& result) {
        if (!self)
            return;
        if (!result.Ok) {
            self->Fail(ConnectFailed(result.Error));
            return;
        }
        const TVxSmsSignInAnswer answer = ParseSmsSignIn(result.Body.toStdString());
        // Success alone leaves the switch and goes on; the other kinds show their box and return.
        switch (answer.Kind) {
        case TVxSmsSignInAnswer::TKind::NotJson:
            self->Fail(ConnectFailed(Tr(u"the answer is no JSON object")));
            return;
        case TVxSmsSignInAnswer::TKind::Success: gState.Urls = answer.Urls; break;
        // One failure, one box: the gateway's own words, and no second box
        // saying the same again.
        case TVxSmsSignInAnswer::TKind::Fail: self->Fail(Q(answer.Msg)); return;
        case TVxSmsSignInAnswer::TKind::Unknown: self->Fail(Tr(u"发生未知错误")); return;
        }
        // A window the user closed is hidden but perhaps not freed yet; its sign-in must not go
        // on.
        if (!self || !self->isVisible())
            return;
        // A success that lacks needed addresses counts as a failed sign-in.
        if (gState.Urls.Complete())
            self->Download(0);
        else
            self->Fail(Tr(u"用户认证失败"));
    });
}

// Fetches the six addresses one after the other: each answer is stored and then calls Download
// with the next step. Step 1, for instance, posts to RoleUser, fills RoleBook and goes on to step
// 2. The first failure ends the chain.
void TfrmSmsWaiting::Download(int step)
{
    const TVxSmsUrls& u = gState.Urls;
    // The order is tied to the step numbers below: 0 to 3 are books, 4 is the account, 5 the
    // history. An address put in between shifts them all.
    const std::string* urls[] = {&u.DeptUser, &u.RoleUser, &u.PublicBook, &u.PrivateBook, &u.Money, &u.History};
    // One past the last address. Generation rises here and not earlier, so the form refills from a
    // complete set and not from half of one.
    if (step == 6) {
        ++gState.Generation;
        FDone = true;
        return;
    }
    const std::string& url = *urls[step];
    // The personal book may be missing. It is stored as an empty book, not as an unloaded one, and
    // the chain goes on with the account.
    if (step == 3 && url.empty()) { // no personal book
        gState.PrivateBook = std::vector<TVxSmsGroup>();
        Download(step + 1);
        return;
    }
    // These addresses come from the gateway's answer, so they are checked before anything is
    // posted to them.
    if (!IsWebAddress(url)) {
        Fail(ConnectFailed(Tr(u"the gateway named no web address: %1").arg(Q(url))));
        return;
    }
    // FreeSmsForm may have taken the form away; there is nothing left to report then.
    if (!gForm || !gForm->Http())
        return;
    QPointer<TfrmSmsWaiting> self(this);
    // No fields, referer or extra header go along: the cookie kept in the client's jar from the
    // sign-in is what ties these requests to it.
    gForm->Http()->Post(url, {}, {}, {}, [self, step](const TVxHttpResult& result) {
        if (!self)
            return;
        if (!result.Ok) {
            self->Fail(ConnectFailed(result.Error));
            return;
        }
        const std::string body = result.Body.toStdString();
        static constexpr TVxSmsBookKind kinds[] = {TVxSmsBookKind::Department, TVxSmsBookKind::Role,
                                                   TVxSmsBookKind::Public, TVxSmsBookKind::Private};
        // The same index picks the address, the kind for the parser and the place in gState, so
        // the three lists must keep one order.
        if (step < 4) {
            auto book = ParseSmsBook(body, kinds[step]);
            if (!book) {
                self->Fail(ConnectFailed(Tr(u"the address book is no JSON array")));
                return;
            }
            std::optional<std::vector<TVxSmsGroup>>* books[] = {&gState.DeptBook, &gState.RoleBook,
                                                                 &gState.PublicBook, &gState.PrivateBook};
            *books[step] = std::move(book);
        } else if (step == 4) {
            auto account = ParseSmsAccount(body);
            if (!account) {
                self->Fail(ConnectFailed(Tr(u"the account is no JSON object")));
                return;
            }
            gState.Account = std::move(*account);
        } else {
            // Kept as it came; OutsideText is applied when the form shows it.
            gState.HistoryText = QString::fromUtf8(result.Body);
        }
        self->Download(step + 1);
    });
}

// The bar does not measure the downloads. It stands at 0 while they run, jumps to 100 on the first
// tick after FDone, and on the next tick, with 100 > 99, the SMS form is shown and this window
// closes.
void TfrmSmsWaiting::Tick()
{
    const int value = proProgress->value();
    if (FDone && value > 99) {
        Timer1.stop();
        if (gForm) {
            gForm->show();
            gForm->raise();
            gForm->activateWindow();
        }
        close();
    } else if (FDone) {
        proProgress->setValue(100);
    } else if (value >= 1 && value <= 99) {
        proProgress->setValue(value + 1);
    } else {
        proProgress->setValue(0);
    }
}

// --- SMS form -----------------------------------------------------------------------

TfrmSms::TfrmSms(QWidget* owner) : TVxStandAloneEventForm(owner)
{
    // The constructor builds the three pages empty. The trees, years, figures and tails come from
    // gState in FormActivate, since the form is made before the sign-in has brought them.
    setWindowTitle(Tr(u"手机短信"));
    // The window can grow by 30 pixels in width and 50 in height.
    setMinimumSize(759, 639);
    setMaximumSize(789, 689);
    auto* layout = new QVBoxLayout(this);
    smstab = new QTabWidget(this);
    smstab->setObjectName(QStringLiteral("smstab"));
    layout->addWidget(smstab);

    // Send.
    auto* send = new QWidget(smstab);
    auto* sendLayout = new QHBoxLayout(send);
    txl = new QTabWidget(send);
    txl->setObjectName(QStringLiteral("txl"));
    depttxltree = Tree(txl, "depttxltree");
    roletxltree = Tree(txl, "roletxltree");
    publictxltree = Tree(txl, "publictxltree");
    privatetxltree = Tree(txl, "privatetxltree");
    txl->addTab(depttxltree, Tr(u"单位"));
    txl->addTab(roletxltree, Tr(u"角色"));
    txl->addTab(publictxltree, Tr(u"公共通讯录"));
    txl->addTab(privatetxltree, Tr(u"个人通讯录"));
    sendLayout->addWidget(txl, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(Tr(u"手机号(,号隔开)："), send));
    mobiles = new QPlainTextEdit(send);
    mobiles->setObjectName(QStringLiteral("mobiles"));
    right->addWidget(mobiles);
    TntButton1 = new QPushButton(Tr(u"从左边列表获取"), send);
    right->addWidget(TntButton1, 0, Qt::AlignRight);
    right->addWidget(new QLabel(Tr(u"短信内容(限210个字)："), send));
    msg = new QPlainTextEdit(send);
    msg->setObjectName(QStringLiteral("msg"));
    right->addWidget(msg);
    modellist = new QComboBox(send);
    modellist->setObjectName(QStringLiteral("modellist"));
    // Shown while no tail is chosen, that is at index -1.
    modellist->setPlaceholderText(Tr(u"尾注选择"));
    right->addWidget(modellist);
    TntButton2 = new QPushButton(Tr(u"发送短信"), send);
    right->addWidget(TntButton2, 0, Qt::AlignRight);
    sendLayout->addLayout(right, 1);
    smstab->addTab(send, Tr(u"短信发送"));

    // History.
    auto* history = new QWidget(smstab);
    auto* historyLayout = new QVBoxLayout(history);
    auto* when = new QHBoxLayout;
    year = new QComboBox(history);
    month = new QComboBox(history);
    // The months are fixed texts from "01" to "12". FormActivate picks the current one by the same
    // two-digit text, and the query sends it as it stands.
    for (int m = 1; m <= 12; ++m)
        month->addItem(QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0')));
    TntButton3 = new QPushButton(Tr(u"查询"), history);
    when->addWidget(year);
    when->addWidget(month);
    when->addWidget(TntButton3);
    when->addStretch();
    historyLayout->addLayout(when);
    logs = new QPlainTextEdit(history);
    logs->setReadOnly(true);
    historyLayout->addWidget(logs);
    smstab->addTab(history, Tr(u"历史记录"));

    // Cost.
    auto* cost = new QWidget(smstab);
    auto* costLayout = new QGridLayout(cost);
    int row = 0;
    // Each pair names the member to fill and its caption. row rises after the second column, so a
    // caption and its figure share a row.
    for (auto [label, caption] : {std::pair{&usable, u"帐户余额:"}, std::pair{&consum, u"已消费金额:"},
                                  std::pair{&allmoney, u"帐户总金额:"}, std::pair{&price, u"当前费率:"}}) {
        costLayout->addWidget(new QLabel(Tr(caption), cost), row, 0);
        *label = new QLabel(cost);
        costLayout->addWidget(*label, row++, 1);
    }
    mrefresh = new QPushButton(Tr(u"刷新"), cost);
    // After rows 0 to 3 the button stands in row 4, and the empty row 5 takes up the spare height.
    costLayout->addWidget(mrefresh, row, 0);
    costLayout->setRowStretch(row + 1, 1);
    costLayout->setColumnStretch(1, 1);
    smstab->addTab(cost, Tr(u"费用查询"));

    connect(TntButton1, &QPushButton::clicked, this, [this] { TakeFromList(); });
    connect(TntButton2, &QPushButton::clicked, this, [this] { Send(); });
    connect(TntButton3, &QPushButton::clicked, this, [this] { QueryHistory(); });
    connect(mrefresh, &QPushButton::clicked, this, [this] { Refresh(); });
    // This also fires when code changes the choice, as the refill in FormActivate does, so FMsgMax
    // follows there too.
    connect(modellist, &QComboBox::currentIndexChanged, this, [this] { ChooseTail(); });
    connect(msg, &QPlainTextEdit::textChanged, this, [this] { LimitMessage(); });
}

TfrmSms::~TfrmSms() = default;

// Showing and activating often come together. The generation check in FormActivate makes the
// second call do nothing, and the event still goes on to the base class.
bool TfrmSms::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate || e->type() == QEvent::Show)
        FormActivate();
    return TVxStandAloneEventForm::event(e);
}

void TfrmSms::FormActivate()
{
    // Once per sign-in: later activations keep what the user chose.
    if (FFilledGeneration == gState.Generation)
        return;
    // Ticks, the chosen tail and the shown history are replaced from here on, which is right just
    // once for each sign-in.
    FFilledGeneration = gState.Generation;
    FillTree(depttxltree, gState.DeptBook);
    FillTree(roletxltree, gState.RoleBook);
    FillTree(publictxltree, gState.PublicBook);
    FillTree(privatetxltree, gState.PrivateBook);
    logs->setPlainText(OutsideText(gState.HistoryText));
    const QDate today = QDate::currentDate();
    year->clear();
    // The list runs from 2009 to this year: in 2011 it offers 2009, 2010 and 2011. With a clock
    // set before 2009 it stays empty.
    if (today.year() > 2008)
        for (int y = 2009; y <= today.year(); ++y)
            year->addItem(QString::number(y));
    year->setCurrentText(QString::number(today.year()));
    month->setCurrentText(QStringLiteral("%1").arg(today.month(), 2, 10, QLatin1Char('0')));
    ShowAccount();
    modellist->clear();
    for (const std::string& tail : SmsTails(gState.Account))
        modellist->addItem(Q(tail));
    // Filling the list may select its first entry; a tail must not be added to a message unless
    // the user picked it.
    modellist->setCurrentIndex(-1);
}

// Used after a sign-in and by Refresh; both store the account in gState first.
void TfrmSms::ShowAccount()
{
    // The account's figures come from the portal's answer: shown as text.
    ShowOutsideText(*usable, Q(JsonText(gState.Account, "usable")));
    ShowOutsideText(*consum, Q(JsonText(gState.Account, "consum")));
    ShowOutsideText(*allmoney, Q(JsonText(gState.Account, "allmoney")));
    ShowOutsideText(*price, Q(JsonText(gState.Account, "price")));
}

// Adds the ticked people of the tab in front to the numbers already typed, which stay as they are.
// With "111, 222" in the field and 222 and 333 ticked, the result is "111, 222,333".
void TfrmSms::TakeFromList()
{
    auto* tree = qobject_cast<QTreeWidget*>(txl->currentWidget());
    if (!tree)
        return;
    QString numbers = mobiles->toPlainText().trimmed();
    QStringList taken = numbers.split(u',', Qt::SkipEmptyParts);
    // Trimmed for the comparison alone, so " 222" is known as 222; the typed text in numbers keeps
    // its spaces.
    for (QString& number : taken)
        number = number.trimmed();
    QStringList without;
    bool ticked = false;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        // Entries without a parent are groups and have no number. Ticking one has ticked its
        // people, and those are found here themselves.
        if (!(*it)->parent() || (*it)->checkState(0) != Qt::Checked)
            continue;
        ticked = true;
        const QString mobile = (*it)->data(0, Qt::UserRole).toString().trimmed();
        if (mobile.isEmpty()) {
            without.push_back((*it)->text(0));
        } else if (!taken.contains(mobile)) {
            // Noted here as well, so a person who stands in two groups is added once.
            taken.push_back(mobile);
            if (!numbers.isEmpty())
                numbers += u',';
            numbers += mobile;
        }
    }
    // Written before the boxes below, so the numbers that were found are in the field while a
    // warning is open.
    mobiles->setPlainText(numbers);
    if (!ticked) {
        ShowPortalWarning(Tr(u"Tick the people or groups in the list on the left first."));
    } else if (!without.isEmpty()) {
        // Names from the portal's address book, each marked and cut as a short heading.
        QStringList names;
        // Ten names at most: with twelve, the first ten are listed and ", ..." follows.
        for (const QString& name : without.mid(0, 10))
            names.push_back(OutsideText(name, 100));
        ShowPortalWarning(Tr(u"No mobile number is known for: %1").arg(names.join(QStringLiteral(", ")) +
                                                                         (without.size() > 10 ? QStringLiteral(", ...") : QString())));
    }
}

// The message and its tail share 210 characters: a tail of 10 leaves 200 for the text. Lengths are
// QString units, so a character outside the basic plane, such as an emoji, counts as two.
void TfrmSms::ChooseTail()
{
    FMsgMax = 210 - (modellist->currentIndex() < 0 ? 0 : static_cast<int>(modellist->currentText().size()));
    // A longer tail can leave too little room for what is already typed, so the text is cut at
    // once and not at the next key.
    LimitMessage();
}

void TfrmSms::LimitMessage()
{
    const QString text = msg->toPlainText();
    // This also ends the recursion: setPlainText below fires textChanged and comes back here,
    // where the shortened text now fits.
    if (text.size() <= FMsgMax)
        return;
    msg->setPlainText(text.left(FMsgMax));
    // setPlainText puts the cursor at the start; without this the user's next key would land
    // before the text.
    QTextCursor cursor = msg->textCursor();
    cursor.movePosition(QTextCursor::End);
    msg->setTextCursor(cursor);
}

// Checks the connection first, then the numbers, then the text, and stops with one box at the
// first that is missing. The fields stay filled after sending, so the message can be sent again.
void TfrmSms::Send()
{
    const QString failed = Tr(u"短信发送失败，可能是远程服务已断开连接，请尝试恢复连接");
    if (!FHttp || !IsWebAddress(gState.Urls.Send)) {
        ShowPortalWarning(failed);
        return;
    }
    if (mobiles->toPlainText().trimmed().isEmpty()) {
        ShowPortalWarning(Tr(u"Enter the mobile numbers to send to, or take them from the list on the left."));
        return;
    }
    if (msg->toPlainText().trimmed().isEmpty()) {
        ShowPortalWarning(Tr(u"Enter the text of the message."));
        return;
    }
    QString text = msg->toPlainText();
    // The tail is joined on here and does not show in the edit field; LimitMessage has kept room
    // for it.
    if (modellist->currentIndex() >= 0)
        text += modellist->currentText();
    const TVxFormFields fields{{"from", "kelvo"},
                               {"action", "send"},
                               {"mobiles", mobiles->toPlainText().toStdString()},
                               {"msg", text.toStdString()}};
    // The callback needs nothing of the form, just its own copy of the text. An answer with a
    // success status shows the portal's words, which may themselves report a problem.
    FHttp->Post(gState.Urls.Send, fields, gState.Urls.Send, {}, [failed](const TVxHttpResult& result) {
        if (result.Ok)
            ShowPortalWarning(QString::fromUtf8(result.Body));
        else
            ShowPortalWarning(failed + QStringLiteral("\n(") + result.Error + u')');
    });
}

// Asks for the chosen year and month and replaces the shown history with the answer.
// gState.HistoryText keeps the text from the sign-in.
void TfrmSms::QueryHistory()
{
    if (!FHttp || !IsWebAddress(gState.Urls.History)) {
        ShowPortalWarning(ConnectFailed({}));
        return;
    }
    // The client could be handed on or freed apart from the form, so the form is looked up through
    // the pointer before its log is written.
    QPointer<TfrmSms> self(this);
    FHttp->Post(gState.Urls.History, {{"year", year->currentText().toStdString()}, {"month", month->currentText().toStdString()}},
                {}, {}, [self](const TVxHttpResult& result) {
                    if (!result.Ok)
                        ShowPortalWarning(ConnectFailed(result.Error));
                    else if (self)
                        self->logs->setPlainText(OutsideText(QString::fromUtf8(result.Body)));
                });
}

void TfrmSms::Refresh()
{
    if (!FHttp || !IsWebAddress(gState.Urls.Money)) {
        ShowPortalWarning(ConnectFailed({}));
        return;
    }
    QPointer<TfrmSms> self(this);
    FHttp->Post(gState.Urls.Money, {}, {}, {}, [self](const TVxHttpResult& result) {
        // Stays empty both when the request failed and when the answer cannot be parsed; result.Ok
        // then picks the reason for the box. The old account is kept in either case.
        std::optional<nlohmann::json> account;
        if (result.Ok)
            account = ParseSmsAccount(result.Body.toStdString());
        if (!account) {
            ShowPortalWarning(ConnectFailed(result.Ok ? Tr(u"the account is no JSON object") : result.Error));
            return;
        }
        // Generation is not raised, so the new figures are shown while the trees, the tails and
        // the user's choices stay as they are.
        gState.Account = std::move(*account);
        if (self)
            self->ShowAccount();
    });
}

} // namespace vx::host
