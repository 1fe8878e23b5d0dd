// Records the addresses the desktop would have opened (a handler for QDesktopServices). Main thread.
#pragma once

#include <QObject>
#include <QUrl>

#include <vector>

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};
