// The skin module's world for a test: program and data folders, the Qt
// application, the main thread's loop, a roster the test plays, and the boxes
// the code under test shows, answered and recorded.
#pragma once

#include "../GuiTestApp.h"
#include "../core/HostFixture.h"

#include "kelvo/core/Folders.h"
#include "kelvo/skin/RosterImages.h"
#include "platform/loop/MessageLoop.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <map>
#include <string>
#include <vector>

namespace vxtest {

// A roster as the test sets it up.
struct FakeRoster : vx::host::TVxRosterSource {
    struct Contact {
        int show = 0;
        QImage photo;
    };
    bool connected = true;
    vx::WideString own = u"me@kelvo.test";
    std::map<vx::WideString, Contact> items;

    bool Connected() override { return connected; }
    vx::WideString OwnJID() override { return own; }
    bool HasItem(const vx::WideString& jid) override { return items.count(jid) != 0; }
    int Show(const vx::WideString& jid, const vx::WideString&) override
    {
        const auto it = items.find(jid);
        return it == items.end() ? -1 : it->second.show;
    }
    QImage Photo(const vx::WideString& jid) override
    {
        const auto it = items.find(jid);
        return it == items.end() ? QImage() : it->second.photo;
    }
};

inline QImage SolidPhoto(QColor colour)
{
    QImage photo(48, 48, QImage::Format_RGB32);
    photo.fill(colour);
    return photo;
}

// One box the code showed: caption, text and its icon.
struct TShownBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
};

class SkinFixture : public HostFixture {
protected:
    void SetUp() override
    {
        GuiApp();
        HostFixture::SetUp();
        vx::host::AppName = u"Kelvo";
        boxWatch.setInterval(5);
        QObject::connect(&boxWatch, &QTimer::timeout, [this] {
            // Answered at the tick after the one that first saw it, as a
            // person answers: the box's loop has turned by then.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box != seenBox) {
                seenBox = box;
                return;
            }
            seenBox = nullptr;
            boxes.push_back({box->windowTitle(), box->text(), box->icon()});
            box->accept();
        });
        boxWatch.start();
    }
    void TearDown() override
    {
        boxWatch.stop();
        loop.ProcessMessages();
        HostFixture::TearDown();
    }

    std::vector<QString> BoxTexts() const
    {
        std::vector<QString> texts;
        for (const TShownBox& box : boxes)
            texts.push_back(box.text);
        return texts;
    }

    vx::MessageLoop loop;
    QTimer boxWatch;
    QPointer<QMessageBox> seenBox;
    std::vector<TShownBox> boxes;
};

} // namespace vxtest
