// The chat view's object on its page's web channel: the page's bootstrap
// reports through it which contract functions the page defines, and takes the
// objects the view passes in its calls. Main thread only.
#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

namespace vx {

class TVxViewHost : public QObject {
    Q_OBJECT
public:
    TVxViewHost(std::function<void(int, const QStringList&)> onReady, std::function<QObject*(int)> onObject,
                QObject* parent)
        : QObject(parent), FOnReady(std::move(onReady)), FOnObject(std::move(onObject))
    {
    }
    // `load`: the load the page was started for (a page going away may
    // still report).
    Q_INVOKABLE void ready(int load, const QStringList& members) { FOnReady(load, members); }
    // The object of a call, once; none for an unknown or taken id.
    Q_INVOKABLE QObject* object(int id) { return FOnObject ? FOnObject(id) : nullptr; }

private:
    std::function<void(int, const QStringList&)> FOnReady;
    std::function<QObject*(int)> FOnObject;
};

} // namespace vx
