// The chat view's object on its page's web channel: the page's bootstrap
// reports through it which contract functions the page defines. Main thread only.
#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

namespace vx {

class TVxViewHost : public QObject {
    Q_OBJECT
public:
    TVxViewHost(std::function<void(const QStringList&)> onReady, QObject* parent)
        : QObject(parent), FOnReady(std::move(onReady))
    {
    }
    Q_INVOKABLE void ready(const QStringList& members) { FOnReady(members); }

private:
    std::function<void(const QStringList&)> FOnReady;
};

} // namespace vx
