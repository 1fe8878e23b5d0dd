// Catches what the program hands the desktop's handler of file: addresses.
#pragma once

#include <QObject>
#include <QUrl>

#include <string>
#include <vector>

class NoticeUrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> Paths;
public slots:
    void Open(const QUrl& url) { Paths.push_back(url.toLocalFile().toStdString()); }
};
