// Main thread only. A keyring job runs asynchronously; the caller waits in a
// local Qt event loop for its answer, at most kKeyringWaitMs. A job still
// running then deletes itself when it ends. No password reaches a log line.
#include "kelvo/login/SavedPassword.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/TextRoutines.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <memory>

namespace vx::host {

namespace {

// The keyring entries of the program: one per user key.
constexpr const char* kKeyringService = "kelvo";
constexpr int kKeyringWaitMs = 30000;

TKeyringResult ResultOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError: return TKeyringResult::Done;
    case QKeychain::EntryNotFound: return TKeyringResult::NotFound;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser: return TKeyringResult::Refused;
    default: return TKeyringResult::NoKeyring;
    }
}

const char* NameOf(TKeyringResult result)
{
    switch (result) {
    case TKeyringResult::Done: return "done";
    case TKeyringResult::NotFound: return "no entry";
    case TKeyringResult::Refused: return "refused";
    case TKeyringResult::NoKeyring: break;
    }
    return "no keyring";
}

// Runs the job (which deletes itself once finished) and waits for its answer;
// `take` reads what the finished job holds.
TKeyringResult RunJob(QKeychain::Job* job, const char* what, const WideString& user,
                      std::function<void(QKeychain::Job&)> take = {})
{
    struct State {
        bool finished = false;
        QKeychain::Error error = QKeychain::NoError;
        QString errorText;
    };
    auto state = std::make_shared<State>();
    QEventLoop wait;
    job->setAutoDelete(true);
    job->setKey(QString::fromStdU16String(user));
    QObject::connect(job, &QKeychain::Job::finished, &wait, [state, take, &wait](QKeychain::Job* done) {
        state->finished = true;
        state->error = done->error();
        state->errorText = done->errorString();
        if (state->error == QKeychain::NoError && take)
            take(*done);
        wait.quit();
    });
    QTimer::singleShot(kKeyringWaitMs, &wait, &QEventLoop::quit);
    job->start();
    if (!state->finished)
        wait.exec();
    const TKeyringResult result = state->finished ? ResultOf(state->error) : TKeyringResult::NoKeyring;
    if (result != TKeyringResult::Done)
        DebugMsg(kDebugNormal, "keyring: %s of the password of %s: %s (%s)", what, WideToUtf8(user).c_str(),
                 NameOf(result),
                 state->finished ? state->errorText.toUtf8().constData() : "no answer in time");
    return result;
}

WideString StorePassword(TVxConfigData& config)
{
    IVxConfigData* store = config.UserStore();
    WideString password = DecodeStoredPassword(config.Get(store, Con_User_Password2));
    if (password.empty())
        password = config.Get(store, Con_User_Password);
    return password;
}

// The user and the store a keyring wait began with. Inside the wait the saved
// login can be removed (its store dropped) or another user selected; what
// follows the wait acts only for the same user in the same store.
struct TWaitingUser {
    WideString User;
    ComPtr<IVxConfigData> Store;

    explicit TWaitingUser(const TVxConfigData& config) : User(config.CurrentUser()), Store(config.UserStore()) {}
    bool StillCurrent(const TVxConfigData& config) const
    {
        return Store && config.UserStore() == Store.Get() && config.CurrentUser() == User;
    }
    // The saved login went during the wait: a keyring entry the wait wrote
    // (or one its removal raced with) must not outlive it.
    void ForgetIfRemoved(TVxConfigData& config) const
    {
        if (!config.UserNames().Find(User))
            KeyringRemove(User);
    }
};

void ClearStorePassword(TVxConfigData& config, IVxConfigData* store)
{
    config.WriteString(store, Con_User_Password2.Key, WideString());
    config.WriteString(store, Con_User_Password.Key, WideString());
}

} // namespace

TKeyringResult KeyringRead(const WideString& user, WideString& password)
{
    password.clear();
    auto* job = new QKeychain::ReadPasswordJob(kKeyringService);
    return RunJob(job, "reading", user, [&password](QKeychain::Job& done) {
        password = static_cast<QKeychain::ReadPasswordJob&>(done).textData().toStdU16String();
    });
}

TKeyringResult KeyringWrite(const WideString& user, const WideString& password)
{
    auto* job = new QKeychain::WritePasswordJob(kKeyringService);
    job->setTextData(QString::fromStdU16String(password));
    return RunJob(job, "writing", user);
}

TKeyringResult KeyringRemove(const WideString& user)
{
    return RunJob(new QKeychain::DeletePasswordJob(kKeyringService), "removing", user);
}

WideString EncodeStoredPassword(const WideString& password)
{
    return Utf8ToWide(Base64Encode(WideToUtf8(password), kProgramAlphabet));
}

WideString DecodeStoredPassword(const WideString& text)
{
    return Utf8ToWide(Base64Decode(WideToUtf8(text), kProgramAlphabet));
}

WideString GetSavedPassword()
{
    TVxConfigData* config = GlobalConfigData();
    if (!config || !config->UserStore() || config->CurrentUser().empty())
        return {};
    const TWaitingUser waiting(*config);
    const WideString& user = waiting.User;
    // A password in the store was written where no keyring answered, or by an
    // older build: it is the newest, and moves to the keyring when one answers.
    const WideString stored = StorePassword(*config);
    if (!stored.empty()) {
        if (KeyringWrite(user, stored) == TKeyringResult::Done) {
            if (!waiting.StillCurrent(*config)) {
                waiting.ForgetIfRemoved(*config);
                return {};
            }
            ClearStorePassword(*config, waiting.Store.Get());
            if (Failed(waiting.Store->Save()))
                DebugMsg(kDebugNormal, "keyring: the store of %s could not be saved after the move",
                         WideToUtf8(user).c_str());
            else
                DebugMsg(kDebugNormal, "keyring: the remembered password of %s moved into the keyring",
                         WideToUtf8(user).c_str());
        }
        return stored;
    }
    WideString password;
    KeyringRead(user, password);
    if (!waiting.StillCurrent(*config))
        return {};
    return password;
}

void SetSavedPassword(const WideString& password)
{
    TVxConfigData* config = GlobalConfigData();
    if (!config || !config->UserStore() || config->CurrentUser().empty())
        return;
    const TWaitingUser waiting(*config);
    const WideString& user = waiting.User;
    IVxConfigData* store = waiting.Store.Get();
    if (password.empty()) {
        KeyringRemove(user);
        if (waiting.StillCurrent(*config))
            ClearStorePassword(*config, store);
        return;
    }
    const TKeyringResult written = KeyringWrite(user, password);
    if (!waiting.StillCurrent(*config)) {
        waiting.ForgetIfRemoved(*config);
        return;
    }
    switch (written) {
    case TKeyringResult::Done:
        ClearStorePassword(*config, store);
        break;
    case TKeyringResult::NoKeyring:
        config->WriteString(store, Con_User_Password2.Key, EncodeStoredPassword(password));
        config->WriteString(store, Con_User_Password.Key, WideString());
        break;
    case TKeyringResult::NotFound:
    case TKeyringResult::Refused:
        // The user's keyring said no: the password is not kept anywhere else.
        ClearStorePassword(*config, store);
        break;
    }
}

void ForgetSavedPassword(const WideString& user)
{
    if (!user.empty())
        KeyringRemove(user);
}

} // namespace vx::host
