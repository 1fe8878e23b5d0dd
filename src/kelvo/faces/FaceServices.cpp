// Main thread only.
#include "kelvo/faces/FaceServices.h"

#include "kelvo/faces/CustomFaceDatabase.h"
#include "kelvo/faces/PublishFileCenter.h"

#include <memory>

namespace vx::host {

namespace {

// Holds the one face store and publishing centre between creation and release, and passes
// announced sessions to the centre. The store is made first and freed last, as the centre looks
// pictures up in it.
struct TFaceServices {
    ComPtr<TVxCustomFaceDatabase> Database;
    std::unique_ptr<TVxPublishFileCenter> Center;
};

TFaceServices& Services()
{
    static TFaceServices services;
    return services;
}

} // namespace

void CreateFaceServices()
{
    TFaceServices& s = Services();
    // Each part is checked by itself, so a repeated call makes only what is absent.
    if (!s.Database) {
        s.Database = MakeCom<TVxCustomFaceDatabase>();
        SetCustomFaceDatabase(s.Database.Get());
    }
    if (!s.Center)
        s.Center = std::make_unique<TVxPublishFileCenter>();
}

void FreeFaceServices()
{
    TFaceServices& s = Services();
    s.Center.reset();
    // Clears the shared pointer only while it still names this store.
    if (CustomFaceDatabase() == s.Database.Get())
        SetCustomFaceDatabase(nullptr);
    s.Database = nullptr;
}

bool AttachFaceSession(const Variant& session)
{
    TVxPublishFileCenter* center = PublishFileCenter();
    if (!center)
        return false;
    try {
        const ComPtr<IUnknown> unknown = session.ToUnknown();
        return unknown && center->AttachJingleSession(unknown.Get());
    } catch (const std::exception&) {
        return false; // not a session
    }
}

} // namespace vx::host
