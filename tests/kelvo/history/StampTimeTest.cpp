// Stored stamps (days from 1899-12-30, local wall-clock time) shown in a time
// zone other than UTC: each case runs in a child process of this program with
// TZ set, and every place that shows a stamp must show the time stored.
#include "../GuiTestApp.h"
#include "Components/VxComponent/VxLocalDateTime.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/history/MessageLogPersistent.h"
#include "kelvo/historybrowser/HistoryView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace vx;

namespace {

struct StampCase {
    const char* zone;
    double stamp;
    const char* shown;    // the wall-clock time stored
    bool skipped = false; // a time the clocks skipped in spring: no instant has it
};

// Winter and summer where the zone's offset of 1899 differs from today's
// (Paris by 9 min 21 s, New York by 3 min 58 s, Shanghai by 5 min 43 s).
const StampCase kCases[] = {
    {"UTC", 46000.5, "2025-12-09 12:00:00"},
    {"Europe/Paris", 46000.5, "2025-12-09 12:00:00"},
    {"Europe/Paris", 45839.5, "2025-07-01 12:00:00"},
    {"Europe/Berlin", 45839.75, "2025-07-01 18:00:00"},
    {"America/New_York", 45839.5, "2025-07-01 12:00:00"},
    {"America/New_York", 46000.0 + 86399.0 / 86400.0, "2025-12-09 23:59:59"},
    {"Asia/Shanghai", 46000.0, "2025-12-09 00:00:00"},
    // Clocks that change by half an hour, at midnight, or not at all.
    {"Australia/Lord_Howe", 45658.25, "2025-01-01 06:00:00"},
    {"America/Sao_Paulo", 43408.5, "2018-11-04 12:00:00"},
    {"Asia/Kolkata", 46000.5, "2025-12-09 12:00:00"},
    // A time past the middle of its second shows that second everywhere.
    {"Australia/Adelaide", 46000.0 + (20 * 3600 + 54 * 60 + 10.6) / 86400, "2025-12-09 20:54:10"},
    {"America/New_York", 46000.0 + (86399.9990) / 86400, "2025-12-09 23:59:59"},
    // The hour the clocks skip in spring (Paris on 2025-03-30, New York on 2025-03-09).
    {"Europe/Paris", 45746.0 + 2.5 / 24, "2025-03-30 02:30:00", true},
    {"America/New_York", 45725.0 + 2.5 / 24, "2025-03-09 02:30:00", true},
};

// The instant the chat view gives a page for a stamp is Qt's own reading of
// the local time at every quarter hour of the years around the case's stamp
// (the clock changes in them: times skipped and times that come twice), at
// some times of other centuries and outside the zone table's years.
void ExpectSameInstantsAsQt(double around)
{
    std::vector<double> stamps;
    const double from = std::floor(around) - 400;
    for (int i = 0; i < 800 * 96; ++i)
        stamps.push_back(from + i / 96.0);
    for (const double stamp : {2.0, 2.5, 25568.999988426, 25569.0, 5000.123, 18000.75, 50000.6, 73000.1, 109574.99,
                               109575.5, 1.5, -700.25, 3e6, -0.0, 1e9 + 1})
        stamps.push_back(stamp);
    int differ = 0;
    for (const double stamp : stamps) {
        const qint64 fast = LocalMSecsSinceEpoch(stamp), qt = LocalDateTime(stamp).toMSecsSinceEpoch();
        if (fast != qt && ++differ <= 5)
            ADD_FAILURE() << "stamp " << stamp << ": " << fast << " against Qt's " << qt << " ("
                          << LocalDateTime(stamp).toString(Qt::ISODate).toStdString() << ")";
    }
    EXPECT_EQ(differ, 0);
}

// In the child: the case named by the environment, through each place.
TEST(StampTime, ShownAsStoredInTheChildsZone)
{
    const char* index = std::getenv("KELVO_STAMP_CASE");
    if (!index)
        GTEST_SKIP() << "runs in the child processes of the next test";
    const StampCase& c = kCases[std::atoi(index)];
    vxtest::GuiApp();
    const QString shown = QString::fromLatin1(c.shown);

    // The message centre's "Time" column and the chat view's header time;
    // the history's export, which shows what the user saw.
    EXPECT_EQ(LocalDateTimeText(c.stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss")), shown);
    EXPECT_EQ(history::FormatStamp(c.stamp), c.shown);
    EXPECT_EQ(LocalTimeOfDay(c.stamp).toString(QStringLiteral("HH:mm:ss")), shown.mid(11));
    // The stamp a chat page reads with `new Date(stamp)`: its local fields
    // (a skipped time has none; the page gets the instant an hour on).
    const QDateTime when = LocalDateTime(c.stamp);
    if (!c.skipped) {
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(when.toMSecsSinceEpoch()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                  shown);
    }
    ExpectSameInstantsAsQt(c.stamp);
    // The history window's plain view.
    QWidget parent;
    history::TVxPlainHistoryView view(&parent);
    view.NameOf = [](const WideString&) { return WideString(u"ann"); };
    view.AppendMessage(vxtest::Message(u"ann@kelvo.local/pc", u"me@kelvo.local", u"hi", XMPPmtChat, c.stamp).Get(), true);
    EXPECT_TRUE(static_cast<QPlainTextEdit*>(view.Widget())->toPlainText().startsWith(
        QStringLiteral("ann (") + shown + QStringLiteral("):")))
        << static_cast<QPlainTextEdit*>(view.Widget())->toPlainText().toStdString();
}

TEST(StampTime, EveryPlaceShowsTheStoredTimeInEachZone)
{
    if (std::getenv("KELVO_STAMP_CASE"))
        GTEST_SKIP();
    std::vector<std::string> base;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("TZ=", 0) != 0)
            base.emplace_back(*e);
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(std::string(kCases[i].zone) + " " + kCases[i].shown);
        std::vector<std::string> env = base;
        env.push_back(std::string("TZ=") + kCases[i].zone);
        env.push_back("KELVO_STAMP_CASE=" + std::to_string(i));
        env.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp;
        for (std::string& s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string self = "/proc/self/exe", filter = "--gtest_filter=StampTime.ShownAsStoredInTheChildsZone";
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's output above tells which place";
    }
}

} // namespace
