// kelvo-demo: prepares the demo run of scripts/run.sh and the launch benchmark
// against a throw-away server of tests/harness/ejabberd.sh. Main thread only.
//
//   kelvo-demo account <ports.env> <name> <password> [contacts]
//       makes the account in-band (or logs in when it exists) and fills its
//       roster: a few contacts in two groups, each subscribed both ways (the
//       contacts the server lacks are made in-band with the same password),
//       or that many made-up contacts in 25 groups; the demo's portal signs
//       the account on too (its name and password hash go beside ports.env)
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
// does not show in the process list.
#include "REZAVoz/oxel/jid/JabberID.h"
#include "kelvo/demo/DemoPortal.h"
#include "REZAVoz/oxel/session/JabberRosterItem.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/login/SavedPassword.h"
#include "platform/loop/MessageLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

using namespace vx;

namespace {

constexpr auto kWait = std::chrono::seconds(120);

// The NAME=value lines of the harness's ports.env.
std::map<std::string, std::string> ReadPorts(const std::string& file)
{
    std::ifstream in(file);
    if (!in)
        throw Exception("cannot read " + file);
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (!line.empty() && line[0] != '#' && eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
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
    bool Register()
    {
        js.Profile()->NewAccount = true;
        const int id =
            js.RegisterCallback("/session/gui/inband-reg", {[this](const std::string&, TXMLTag*) { js.CreateAccount(); }});
        js.Connect();
        Wait([this] { return Heard("/session/regok") || Heard("/session/error/reg") || !js.GetActive(); });
        const bool ok = Heard("/session/regok");
        js.UnRegisterCallback(id);
        js.Profile()->NewAccount = false;
        js.Disconnect();
        Wait([this] { return !js.GetActive(); });
        events.clear();
        return ok;
    }
    bool Login()
    {
        js.Connect();
        Wait([this] { return Heard("/session/authenticated") || Heard("/session/error/auth") || !js.GetActive(); });
        return Heard("/session/authenticated");
    }

    TJabberSession js;
    std::vector<std::string> events;
};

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

// A harness account keeps the harness's password; any other contact account
// has the demo account's password (a password of that run only).
std::string ContactPassword(const std::map<std::string, std::string>& server, const std::string& jid,
                            const std::string& demoPassword)
{
    const auto harness = server.find("XMPP_PASSWORD_" + LocalPart(jid));
    return harness != server.end() && !harness->second.empty() ? harness->second : demoPassword;
}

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

// The demo account and each contact subscribe to each other: the demo asks,
// each contact (made in-band when the server lacks it) logs in once, grants
// the request and asks back, and the demo grants that. Waits until the
// demo's roster shows every contact subscribed both ways.
bool MakeMutual(Client& c, const std::map<std::string, std::string>& server, const std::string& user,
                const std::string& password, const std::vector<Contact>& contacts)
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
    bool ok = true;
    for (const Contact& contact : contacts) {
        if (SubscribedBothWays(c, contact.jid))
            continue;
        // The account first: a request to an address without one is lost,
        // and the grant that follows would then befriend one side only.
        const std::string contactPassword = ContactPassword(server, contact.jid, password);
        {
            Client maker(server, LocalPart(contact.jid), contactPassword);
            maker.Register();
        }
        // The server keeps the request for the contact, shown as pending here.
        c.js.SendTag(SubscriptionPresence(u"subscribe", contact.jid));
        Wait([&] {
            const TJabberRosterItem* item = c.js.Roster().Find(Utf8ToWide(contact.jid));
            return item && (item->Ask() == u"subscribe" || item->Subscription() == u"to" ||
                            item->Subscription() == u"both");
        });
        Client other(server, LocalPart(contact.jid), contactPassword);
        if (!other.Login()) {
            std::fprintf(stderr, "kelvo-demo: cannot log in as %s\n", contact.jid.c_str());
            ok = false;
            continue;
        }
        other.js.SendTag(SubscriptionPresence(u"subscribed", self));
        other.js.SendTag(SubscriptionPresence(u"subscribe", self));
        if (!Wait([&] { return SubscribedBothWays(c, contact.jid); })) {
            std::fprintf(stderr, "kelvo-demo: %s and %s are not subscribed to each other\n", self.c_str(),
                         contact.jid.c_str());
            ok = false;
        }
    }
    c.js.UnRegisterCallback(answer);
    return ok;
}

int MakeAccount(const std::string& portsFile, const std::string& user, const std::string& password, int count)
{
    const auto server = ReadPorts(portsFile);
    if (!vx::demo::RecordPortalAccount(vx::demo::PortalAccountsFile(portsFile), QString::fromStdString(user),
                                       QString::fromStdString(password)))
        std::fprintf(stderr, "kelvo-demo: the portal cannot sign on %s (%s not written)\n", user.c_str(),
                     vx::demo::PortalAccountsFile(portsFile).c_str());
    MessageLoop loop;
    {
        Client maker(server, user, password);
        maker.Register(); // an account of an earlier run stays as it is
    }
    Client c(server, user, password);
    if (!c.Login()) {
        std::fprintf(stderr, "kelvo-demo: cannot log in as %s on %s\n", user.c_str(), server.at("XMPP_DOMAIN").c_str());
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
    // their presence at once; the made-up ones have no accounts.
    if (count <= 0 && !MakeMutual(c, server, user, password, contacts))
        return 1;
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

    std::vector<std::unique_ptr<Client>> online;
    for (const Contact& contact : DemoContacts(server.at("XMPP_DOMAIN"), 0)) {
        if (!contact.online)
            continue;
        auto other =
            std::make_unique<Client>(server, LocalPart(contact.jid), ContactPassword(server, contact.jid, password), u"online");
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
    std::fprintf(stderr, "usage: kelvo-demo account <ports.env> <name> <password> [contacts]\n"
                         "       kelvo-demo contacts <ports.env> <name> <password>\n"
                         "       kelvo-demo profile <ports.env> <name> <password>\n"
                         "       kelvo-demo portal <ports.env> <name> <password> <folder> <url-file>\n");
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
