// An automation object as a chat view's page sees it through the web channel:
// properties read once into a snapshot (synchronous for the page), members
// called by name in any letter case (answered through a promise or a callback
// on the page). Main thread only.
#pragma once

#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace vx {

struct IDispatch;

class TVxPageExternal : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap snapshot READ Snapshot CONSTANT)
public:
    // `known`: further answers the owner already has (language, names); the
    // page reads them like properties. `allowed`, when given, is asked before
    // every call, of this object and of every object it hands out: a page
    // keeps what it was given after it navigated away.
    TVxPageExternal(IDispatch* object, const QVariantMap& known, QObject* parent,
                    std::function<bool()> allowed = {});
    ~TVxPageExternal() override;

    QVariantMap Snapshot() const { return FSnapshot; }
    // {"value": result} or {"error": text}; an object comes back as a further
    // TVxPageExternal, owned by this one.
    Q_INVOKABLE QVariantMap invoke(const QString& name, const QVariantList& args);

private:
    struct TObject;
    std::unique_ptr<TObject> FObject;
    QVariantMap FSnapshot;
    std::function<bool()> FAllowed;
};

} // namespace vx
