// kelvo-demo: prepares the demo run of scripts/run.sh and the launch benchmark
// against a throw-away server of tests/harness/ejabberd.sh. Main thread only.
//
//   kelvo-demo account <ports.env> <name> <password> [contacts]
//       makes the account (or logs in when it exists) and fills its roster:
//       a few contacts in two groups, each subscribed both ways (the
//       contacts the server lacks are made with the same password, kept
//       beside ports.env for later runs; a contact it cannot log in as
//       is named with the reason and stays a one-way contact), or that many
//       made-up contacts in 25 groups; the demo's portal signs the account on
//       too (its name and password hash go beside ports.env)
//   kelvo-demo contacts <ports.env> <name> <password>
//       keeps some of those few contacts online, each with a presence of its
//       own, until a quit signal or the end of the process that started it
//   kelvo-demo profile <ports.env> <name> <password>
//       writes the program's configuration under $XDG_DATA_HOME/kelvo/ so
//       that the next start logs that account in automatically: the server's
//       address and port, the saved login, the remembered password in the
//       store's own form (the demo run has no keyring), automatic login
//   kelvo-demo portal <ports.env> <name> <password> <folder> <url-file>
//       runs the stand-in of the organisation's web portal on 127.0.0.1 for
//       that account and every one made by "account" (DemoPortal.h) until the
//       process that started it ends
//
// A password of "-" is read from the first line of standard input, so that it
// does not show in the process list; the usage names only that form.
//
// The demo's server takes no in-band registration (any account of the
// computer could register on it): accounts are made inside the server, asked
// for through the harness's requests folder (XMPP_ACCOUNT_REQUESTS of
// ports.env), which only this user can write.
#include "REZAVoz/oxel/jid/JabberID.h"
#include "REZAVoz/oxel/session/JabberRosterItem.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/demoportal/DemoPortal.h"
#include "kelvo/login/SavedPassword.h"
#include "platform/loop/MessageLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vx;

namespace {

constexpr auto kWait = std::chrono::seconds(120);

// NAME=value lines, "#" for comments.
std::map<std::string, std::string> ReadValues(std::istream& in)
{
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (!line.empty() && line[0] != '#' && eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// The harness's ports.env.
std::map<std::string, std::string> ReadPorts(const std::string& file)
{
    std::ifstream in(file);
    if (!in)
        throw Exception("cannot read " + file);
    auto values = ReadValues(in);
    for (const char* key : {"XMPP_DOMAIN", "XMPP_HOST", "XMPP_PORT_STARTTLS", "XMPP_CA_FILE"})
        if (values[key].empty())
            throw Exception(file + " has no " + key);
    return values;
}

bool Wait(const std::function<bool()>& done)
{
    return MessageLoop::Current()->PumpUntil(done, kWait);
}

// One connection over STARTTLS, the server checked against the harness's authority.
// The contacts kept online use a resource of their own: a later setup logging
// in as one of them (another account befriending it) would otherwise take
// that session's place, and the contact would go offline in the demo.
struct Client {
    Client(const std::map<std::string, std::string>& server, const std::string& user, const std::string& password,
           const char16_t* resource = u"setup")
    {
        TJabberProfile* p = js.Prefs().CreateProfile(u"demo");
        p->setUsername(Utf8ToWide(user));
        p->setServer(Utf8ToWide(server.at("XMPP_DOMAIN")));
        p->setResource(resource);
        p->setPassword(Utf8ToWide(password));
        p->ResolvedIP = Utf8ToWide(server.at("XMPP_HOST"));
        p->ResolvedPort = std::stoi(server.at("XMPP_PORT_STARTTLS"));
        js.ActivateProfile(0);
        js.Prefs().setString("ssl_ca_file", Utf8ToWide(server.at("XMPP_CA_FILE")));
        js.RegisterCallback("/session", {[this](const std::string& ev, TXMLTag*) { events.push_back(ev); }});
    }
    ~Client()
    {
        if (js.GetActive()) {
            js.Disconnect();
            Wait([this] { return !js.GetActive(); });
        }
    }
    bool Heard(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
    bool Login()
    {
        js.Connect();
        Wait([this] { return Heard("/session/authenticated") || Heard("/session/error/auth") || !js.GetActive(); });
        return Heard("/session/authenticated");
    }
    // After a failed Login: whether the server refused the password.
    bool Refused() const { return Heard("/session/error/auth"); }

    TJabberSession js;
    std::vector<std::string> events;
};

enum class TMade { Made, Exists, Failed };

// Asks the server for the account through its requests folder: "<id>.ask"
// (a name line and a password line, complete before it gets that name) is
// answered by "<id>.done". The loop goes on meanwhile, so that a session
// logged in already keeps up with its server. A failure is named.
TMade MakeServerAccount(const std::map<std::string, std::string>& server, const std::string& user,
                        const std::string& password)
{
    const auto fail = [&](const std::string& why) {
        std::fprintf(stderr, "kelvo-demo: cannot make the account %s: %s\n", user.c_str(), why.c_str());
        return TMade::Failed;
    };
    const auto folder = server.find("XMPP_ACCOUNT_REQUESTS");
    if (folder == server.end() || folder->second.empty())
        return fail("the server's ports.env names no folder for account requests (XMPP_ACCOUNT_REQUESTS)");
    if (user.empty() || password.empty() || user.find('\n') != std::string::npos ||
        password.find('\n') != std::string::npos)
        return fail("a name and a password must be one line each");
    static int serial = 0;
    const std::string base = folder->second + "/" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    const std::string asked = base + ".ask", answered = base + ".done";
    ::unlink(answered.c_str());
    const std::string text = user + "\n" + password + "\n";
    const std::string temporary = base + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail("cannot write to " + folder->second);
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (::close(fd) != 0 || !written || std::rename(temporary.c_str(), asked.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return fail("cannot write to " + folder->second);
    }
    const auto there = [&] { return ::access(answered.c_str(), F_OK) == 0; };
    // The server looks every 50 ms; the pump wakes for the sessions' own traffic.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!there() && std::chrono::steady_clock::now() < deadline)
        MessageLoop::Current()->PumpUntil(there, std::chrono::milliseconds(50));
    std::ifstream in(answered);
    std::string answer;
    if (!there() || !std::getline(in, answer)) {
        ::unlink(asked.c_str());
        return fail("the server did not answer within two minutes");
    }
    ::unlink(answered.c_str());
    if (answer == "made")
        return TMade::Made;
    if (answer == "exists")
        return TMade::Exists;
    return fail("the server answered \"" + answer + "\"");
}

struct Contact {
    std::string jid;
    std::string name;
    std::string group;
    // Of the few contacts: online in "kelvo-demo contacts" with this show
    // ("" available, "away", "dnd") and status.
    bool online;
    std::string show;
    std::string status;
};

std::vector<Contact> DemoContacts(const std::string& domain, int count)
{
    if (count > 0) {
        std::vector<Contact> made;
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            made.push_back(
                {"contact" + n + "@example.invalid", "Contact " + n, "Group " + std::to_string(i % 25), false, "", ""});
        }
        return made;
    }
    // Three accounts of the harness, two more made by the demo; three of them
    // online while the demo runs.
    return {{"alice@" + domain, "Alice", "Colleagues", true, "", "Reviewing the release notes"},
            {"bob@" + domain, "Bob", "Colleagues", true, "away", "Back after lunch"},
            {"carol@" + domain, "Carol", "Colleagues", false, "", ""},
            {"dave@" + domain, "Dave", "Friends", true, "dnd", "In a meeting"},
            {"erin@" + domain, "Erin", "Friends", false, "", ""}};
}

std::string LocalPart(const std::string& jid) { return jid.substr(0, jid.find('@')); }

// The passwords of the contact accounts the demo made, beside ports.env as
// ports.env keeps the harness's own (NAME=value lines, for this user alone):
// the account that made them had a password of its own run, and a later
// account befriends them by logging in as them.
class TContactPasswords {
public:
    explicit TContactPasswords(const std::string& portsFile)
        : file_(std::filesystem::path(portsFile).parent_path() / "contact-passwords")
    {
        std::ifstream in(file_);
        values_ = ReadValues(in);
    }
    const std::filesystem::path& File() const { return file_; }
    // A harness account's password, else the one kept for a contact the demo made.
    std::optional<std::string> Find(const std::map<std::string, std::string>& server, const std::string& jid) const
    {
        const std::string key = Key(jid);
        for (const auto* values : {&server, &values_})
            if (const auto it = values->find(key); it != values->end() && !it->second.empty())
                return it->second;
        return std::nullopt;
    }
    // False when the file cannot be written; it is then left as it was.
    bool Keep(const std::string& jid, const std::string& password)
    {
        auto values = values_;
        values[Key(jid)] = password;
        std::string text;
        for (const auto& [name, value] : values)
            text += name + "=" + value + "\n";
        const std::string temporary = file_.string() + ".new";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return false;
        const bool written = fchmod(fd, 0600) == 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        const bool closed = ::close(fd) == 0;
        if (!written || !closed || std::rename(temporary.c_str(), file_.c_str()) != 0) {
            ::unlink(temporary.c_str());
            return false;
        }
        values_ = std::move(values);
        return true;
    }

private:
    static std::string Key(const std::string& jid) { return "XMPP_PASSWORD_" + LocalPart(jid); }

    std::filesystem::path file_;
    std::map<std::string, std::string> values_;
};

std::unique_ptr<TXMLTag> SubscriptionPresence(const WideString& type, const std::string& to)
{
    auto p = std::make_unique<TXMLTag>(u"presence");
    p->setAttribute(u"to", Utf8ToWide(to));
    p->setAttribute(u"type", type);
    return p;
}

bool SubscribedBothWays(Client& c, const std::string& jid)
{
    const TJabberRosterItem* item = c.js.Roster().Find(Utf8ToWide(jid));
    return item && item->Subscription() == u"both";
}

// The account and each contact subscribe to each other: the account asks,
// each contact (made when the server lacks it) logs in once, grants
// the request and asks back, and the account grants that. Waits until the
// account's roster shows each contact subscribed both ways. A contact that
// cannot be befriended is named with the reason, and the others go on.
void MakeMutual(Client& c, const std::map<std::string, std::string>& server, TContactPasswords& passwords,
               const std::string& user, const std::string& password, const std::vector<Contact>& contacts)
{
    const std::string self = user + "@" + server.at("XMPP_DOMAIN");
    // Grants the requests of the demo's contacts, nobody else's.
    const int answer =
        c.js.RegisterCallback("/packet/presence[@type=\"subscribe\"]", {[&](const std::string&, TXMLTag* tag) {
                                  const std::string from = WideToUtf8(TJabberID(tag->GetAttribute(u"from")).jid());
                                  if (std::any_of(contacts.begin(), contacts.end(),
                                                  [&](const Contact& k) { return k.jid == from; }))
                                      c.js.SendTag(SubscriptionPresence(u"subscribed", from));
                              }});
    // Requests reach only an available session.
    c.js.setPresence(u"", u"", 0);
    const auto notFriends = [&](const Contact& contact, const std::string& why) {
        std::fprintf(stderr, "kelvo-demo: %s is not a friend of %s: %s\n", contact.jid.c_str(), self.c_str(),
                     why.c_str());
    };
    for (const Contact& contact : contacts) {
        if (SubscribedBothWays(c, contact.jid))
            continue;
        // The account first: a request to an address without one is lost,
        // and the grant that follows would then befriend one side only. One
        // the server lacks is made with this account's password, kept for
        // the accounts made after this one.
        const std::optional<std::string> known = passwords.Find(server, contact.jid);
        const std::string contactPassword = known.value_or(password);
        if (MakeServerAccount(server, LocalPart(contact.jid), contactPassword) == TMade::Made && !known &&
            !passwords.Keep(contact.jid, contactPassword))
            std::fprintf(stderr,
                         "kelvo-demo: the password of %s is not kept (%s cannot be written): accounts made "
                         "later cannot befriend it\n",
                         contact.jid.c_str(), passwords.File().c_str());
        // The server keeps the request for the contact, shown as pending here.
        c.js.SendTag(SubscriptionPresence(u"subscribe", contact.jid));
        Wait([&] {
            const TJabberRosterItem* item = c.js.Roster().Find(Utf8ToWide(contact.jid));
            return item && (item->Ask() == u"subscribe" || item->Subscription() == u"to" ||
                            item->Subscription() == u"both");
        });
        Client other(server, LocalPart(contact.jid), contactPassword);
        if (!other.Login()) {
            if (!other.Refused())
                notFriends(contact, "the server did not let it log in");
            else if (known)
                notFriends(contact, "the server refused the password kept for it");
            else
                notFriends(contact, "its account exists with a password not known here (neither ports.env nor " +
                                        passwords.File().string() + " names it)");
            continue;
        }
        other.js.SendTag(SubscriptionPresence(u"subscribed", self));
        other.js.SendTag(SubscriptionPresence(u"subscribe", self));
        if (!Wait([&] { return SubscribedBothWays(c, contact.jid); }))
            notFriends(contact, "the server did not show the subscription both ways within two minutes");
    }
    c.js.UnRegisterCallback(answer);
}

int MakeAccount(const std::string& portsFile, const std::string& user, const std::string& password, int count)
{
    const auto server = ReadPorts(portsFile);
    if (!vx::demo::RecordPortalAccount(vx::demo::PortalAccountsFile(portsFile), QString::fromStdString(user),
                                       QString::fromStdString(password)))
        std::fprintf(stderr, "kelvo-demo: the portal cannot sign on %s (%s not written)\n", user.c_str(),
                     vx::demo::PortalAccountsFile(portsFile).c_str());
    MessageLoop loop;
    // An account of an earlier run stays as it is.
    MakeServerAccount(server, user, password);
    Client c(server, user, password);
    if (!c.Login()) {
        std::fprintf(stderr, "kelvo-demo: cannot log in as %s on %s%s\n", user.c_str(), server.at("XMPP_DOMAIN").c_str(),
                     c.Refused() ? ": the account exists with another password" : "");
        return 1;
    }
    const std::vector<Contact> contacts = DemoContacts(server.at("XMPP_DOMAIN"), count);
    // Pipelined roster sets; the server's pushes fill the roster.
    c.js.Roster().Fetch();
    int sent = 0;
    for (const Contact& contact : contacts) {
        auto item = std::make_unique<TXMLTag>(u"item");
        item->setAttribute(u"jid", Utf8ToWide(contact.jid));
        item->setAttribute(u"name", Utf8ToWide(contact.name));
        item->AddBasicTag(u"group", Utf8ToWide(contact.group));
        auto iq = std::make_unique<TXMLTag>(u"iq");
        iq->setAttribute(u"type", u"set");
        iq->setAttribute(u"id", u"seed" + Utf8ToWide(std::to_string(sent)));
        TXMLTag* query = iq->AddTag(u"query");
        query->setAttribute(u"xmlns", u"jabber:iq:roster");
        query->AddTag(std::move(item));
        c.js.SendTag(std::move(iq));
        ++sent;
        if (sent % 500 == 0)
            Wait([&] { return c.js.Roster().Count() >= sent - 250; });
    }
    const auto size = static_cast<int>(contacts.size());
    if (!Wait([&] { return c.js.Roster().Count() >= size; })) {
        std::fprintf(stderr, "kelvo-demo: only %d of %d contacts stored\n", c.js.Roster().Count(), size);
        return 1;
    }
    // The few named contacts are friends from the start, so the demo shows
    // their presence at once; the made-up ones have no accounts. The account
    // is made: a contact that cannot be befriended is named, not a failure of
    // the whole.
    TContactPasswords passwords(portsFile);
    if (count <= 0)
        MakeMutual(c, server, passwords, user, password, contacts);
    // The roster also lists the own resources online (this one among them).
    const WideString self = Utf8ToWide(user + "@" + server.at("XMPP_DOMAIN"));
    int stored = 0;
    for (int i = 0; i < c.js.Roster().Count(); ++i)
        stored += c.js.Roster().Item(i)->jid().jid() != self;
    std::printf("kelvo-demo: %s@%s has %d contacts\n", user.c_str(), server.at("XMPP_DOMAIN").c_str(), stored);
    return 0;
}

std::atomic<bool> quitting{false};

// Keeps the online ones of the few contacts logged in with their presence
// until SIGTERM, SIGINT or SIGHUP, or until the process that started this one
// ends (it gets SIGTERM then).
int KeepContactsOnline(const std::string& portsFile, const std::string& user, const std::string& password)
{
    sigset_t quit;
    sigemptyset(&quit);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&quit, s);
    // Blocked before any thread starts, so only the waiting thread takes them.
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        return 0;

    const auto server = ReadPorts(portsFile);
    MessageLoop loop;
    std::thread waiter([&] {
        int s = 0;
        sigwait(&quit, &s);
        quitting = true;
        loop.Wake();
    });
    struct Joined {
        std::thread& t;
        ~Joined()
        {
            if (!quitting) {
                quitting = true;
                pthread_kill(t.native_handle(), SIGTERM);
            }
            t.join();
        }
    } joined{waiter};

    const TContactPasswords passwords(portsFile);
    std::vector<std::unique_ptr<Client>> online;
    for (const Contact& contact : DemoContacts(server.at("XMPP_DOMAIN"), 0)) {
        if (!contact.online)
            continue;
        auto other = std::make_unique<Client>(server, LocalPart(contact.jid),
                                              passwords.Find(server, contact.jid).value_or(password), u"online");
        if (!other->Login()) {
            std::fprintf(stderr, "kelvo-demo: cannot log in as %s\n", contact.jid.c_str());
            return 1;
        }
        other->js.setPresence(Utf8ToWide(contact.show), Utf8ToWide(contact.status), 0);
        online.push_back(std::move(other));
    }
    std::printf("kelvo-demo: %d contacts of %s@%s are online\n", int(online.size()), user.c_str(),
                server.at("XMPP_DOMAIN").c_str());
    std::fflush(stdout);
    const auto gone = [&] {
        return std::any_of(online.begin(), online.end(), [](const auto& o) { return !o->js.GetActive(); });
    };
    while (!quitting && !gone())
        loop.PumpUntil([&] { return quitting || gone(); }, std::chrono::hours(1));
    return 0;
}

int MakeProfile(const std::string& portsFile, const std::string& user, const std::string& password)
{
    using namespace vx::host;
    const auto server = ReadPorts(portsFile);
    const WideString jid = Utf8ToWide(user + "@" + server.at("XMPP_DOMAIN"));
    InitFolders();
    CreateGlobalConfigData();
    TVxConfigData& config = *GlobalConfigData();
    config.SetMainConfigString(Con_Main_ServerAddr.Key, Utf8ToWide(server.at("XMPP_HOST")));
    config.SetMainConfigInt(Con_Main_ServerPort.Key, std::stoi(server.at("XMPP_PORT_STARTTLS")));
    // As a first login of that account leaves it: a saved login and its store.
    config.UserNames().FindOrAdd(jid);
    config.OpenUserConfig(jid);
    config.UserNames().UpdateLogin(jid, DisplayJID(jid));
    config.SetUserConfigBool(Con_User_SavePassword.Key, true);
    config.SetUserConfigString(Con_User_Password2.Key, EncodeStoredPassword(Utf8ToWide(password)));
    config.SetMainConfigString(Con_Main_AutoLoginUser.Key, DisplayJID(jid));
    config.SaveAll();
    FreeGlobalConfigData();
    std::printf("kelvo-demo: %s logs in automatically from %s\n", WideToUtf8(jid).c_str(), DataPath.c_str());
    return 0;
}

// The password argument, or the first line of standard input for "-".
std::string Password(const std::string& argument)
{
    if (argument != "-")
        return argument;
    std::string line;
    if (!std::getline(std::cin, line) || line.empty())
        throw Exception("no password on standard input");
    return line;
}

int Usage()
{
    std::fprintf(stderr, "usage: kelvo-demo account <ports.env> <name> - [contacts]\n"
                         "       kelvo-demo contacts <ports.env> <name> -\n"
                         "       kelvo-demo profile <ports.env> <name> -\n"
                         "       kelvo-demo portal <ports.env> <name> - <folder> <url-file>\n"
                         "The password is read from the first line of the input (\"-\"): a command line\n"
                         "is readable by every account of this computer.\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() >= 4 && args.size() <= 5 && args[0] == "account")
            return MakeAccount(args[1], args[2], Password(args[3]), args.size() == 5 ? std::stoi(args[4]) : 0);
        if (args.size() == 4 && args[0] == "contacts")
            return KeepContactsOnline(args[1], args[2], Password(args[3]));
        if (args.size() == 4 && args[0] == "profile")
            return MakeProfile(args[1], args[2], Password(args[3]));
        if (args.size() == 6 && args[0] == "portal") {
            const auto server = ReadPorts(args[1]);
            return vx::demo::RunDemoPortal(argc, argv, args[4], args[5], vx::demo::PortalAccountsFile(args[1]),
                                           {QString::fromStdString(args[2]),
                                            QString::fromStdString(server.at("XMPP_DOMAIN")),
                                            QString::fromStdString(Password(args[3]))});
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvo-demo: %s\n", e.what());
        return 1;
    }
    return Usage();
}
