// The time of one paint of each widget that shows outside text, fed a
// megabyte of it with a direction control: the median of a few paints, and
// whether it stays under 50 ms (the exit code is 1 when one does not). Usage:
// kelvo_outside_text_bench [characters] (1,048,576 by default). Main thread only.
#include "Components/VxComponent/VxButtonPages.h"
#include "Components/VxComponent/VxChatEngine.h"
#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/forms/PopMsg.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/messagecentre/MsgCenterForm.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/roster/RosterFixture.h"
#include "kelvo/roster/RosterTree.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vx;
using namespace vx::host;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 5;
constexpr double kTargetMs = 50.0;

// The median time of one grab (a full paint) of the widget.
double PaintMs(QWidget& widget)
{
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        widget.update();
        const auto start = SteadyClock::now();
        const QPixmap shot = widget.grab();
        times.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
        if (shot.isNull())
            return 1e9;
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int length = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1 << 20;
    PrepareChatViewEngine();
    QApplication app(argc, argv);
    const WideString huge = u"\u202Egpj.exe Carol\u00A0 " + WideString(static_cast<std::size_t>(length), u'x');
    const QString hugeQ = QString::fromStdU16String(huge);
    bool within = true;
    const auto report = [&](const char* what, double ms) {
        std::printf("%-28s %8.2f ms\n", what, ms);
        within = within && ms < kTargetMs;
    };

    {
        // Roster rows: five contacts whose statuses are a megabyte each.
        TVxSinglelevelRosterTree tree(nullptr, std::make_unique<test::TContext>());
        std::vector<ComPtr<test::TItem>> items;
        std::vector<ComPtr<IVxXMPPRosterItem>> all;
        for (int i = 0; i < 5; ++i) {
            const WideString name = u"c" + Utf8ToWide(std::to_string(i));
            items.push_back(MakeCom<test::TItem>(name + u"@kelvo.test", name, TVxGroupList{u"A"}));
            items.back()->SetOnline({u"pc"}, XMPPswAway, huge);
            all.emplace_back(items.back().Get());
        }
        tree.resize(300, 400);
        tree.show();
        tree.Store().Rebuild(all);
        tree.expandAll();
        QCoreApplication::processEvents();
        report("roster rows", PaintMs(*tree.viewport()));
    }
    {
        // Message-centre rows: five waiting messages of a megabyte.
        TVxMessagePool pool{TVxMessagePoolHost{}};
        SetMessagePool(&pool);
        std::vector<ComPtr<vxtest::FakeMessage>> pooled;
        for (int i = 0; i < 5; ++i) {
            pooled.push_back(
                vxtest::Message(u"ann@kelvo.test/home", u"me@kelvo.test", huge, XMPPmtNormal, 46000.5, huge));
            pool.ProcessMessage(pooled.back().Get(), false);
        }
        TfrmMsgCenter* centre = GetMsgCenterForm();
        centre->ShowFiltered(true, true);
        QCoreApplication::processEvents();
        report("message-centre rows", PaintMs(*centre->lsvMsgList->viewport()));
        centre->hide();
        FreeMsgCenterForm();
        SetMessagePool(nullptr);
    }
    {
        // A notice: caption, title and text.
        ShowSysPopup(kPopBottomRight, hugeQ, hugeQ, hugeQ, 5000);
        QCoreApplication::processEvents();
        if (TfrmSysPopBox* box = SysPopBox())
            report("notice", PaintMs(*box));
        else
            report("notice (not shown)", 1e9);
        FreePopupWindows();
    }
    {
        // A card label and the single-message window's sender, as they are filled.
        QLabel card;
        ShowOutsideText(card, huge, kOutsideHeadingLimit);
        card.setToolTip(OutsideToolTip(huge));
        card.resize(200, 20);
        report("card label", PaintMs(card));
        TVxClickLabel sender;
        sender.resize(300, 20);
        sender.SetCaption(OutsideText(huge, kOutsideHeadingLimit));
        report("single-message sender", PaintMs(sender));
    }
    {
        // A plugin's hint as the tooltip label shows it, and a panel's title.
        QLabel tip;
        tip.setText(OutsideToolTip(huge));
        tip.setWordWrap(true);
        tip.resize(400, 300);
        report("plugin hint", PaintMs(tip));
        TVxBtnPanel panel;
        panel.SetTitle(hugeQ);
        panel.SetHint(hugeQ);
        panel.SetShowHint(true);
        panel.resize(200, 100);
        report("plugin panel title", PaintMs(panel));
    }
    std::printf("%s (target %.0f ms a paint)\n", within ? "within" : "OVER", kTargetMs);
    return within ? 0 : 1;
}
