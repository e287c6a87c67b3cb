// The local test backend: listens on loopback (or the --listen address), prints its ready line and one event line per event
// on standard output, takes commands one per line on standard input, and ends on end of input,
// `quit` or SIGTERM. See the README for its options, commands and events.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "Authenticator.h"
#include "StorefrontLogin.h"
#include "StorefrontScene.h"
#include "BuiltInScenes.h"
#include "EventLog.h"
#include "GameFinderScenes.h"
#include "GameSessionScenes.h"
#include "HttpSide.h"
#include "Locator.h"
#include "NetworkAddress.h"
#include "Options.h"
#include "P2PSide.h"
#include "PartyManagement.h"
#include "PartyScenes.h"
#include "RakNetSide.h"
#include "SceneSide.h"
#include "ServerSession.h"
#include "UsersFile.h"
#include "FriendsScene.h"
#include "LeaderboardsScene.h"
#include "ProfilesScene.h"

namespace {

using namespace testbackend;

void printUsage(const std::vector<Option>& options)
{
    std::fprintf(stderr, "usage: testbackend [options]\n");
    for (const Option& option : options) {
        // An option without a value name is a plain flag and is listed by its name alone.
        std::string left = std::string(option.name) + (option.valueName ? std::string(" ") + option.valueName : "");
        std::fprintf(stderr, "  %-24s %s\n", left.c_str(), option.help);
    }
}

// Applies the options; false (after a message naming the option) for an unknown or bad one.
bool parseOptions(int argc, char** argv, const std::vector<Option>& options)
{
    // Options take effect one by one in the order given, so those before a bad one have already
    // been applied when this returns false.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const Option* option = nullptr;
        for (const Option& candidate : options) {
            // The search runs on to the end of the list, so if two options had the same name the
            // later one would be used.
            option = argument == candidate.name ? &candidate : option;
        }
        if (!option) {
            std::fprintf(stderr, "testbackend: unknown option '%s'\n", argument.c_str());
            return false;
        }
        // Stays empty for a flag, whose apply receives an empty text.
        std::string value;
        if (option->valueName) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "testbackend: option '%s' needs a value (%s)\n", option->name,
                             option->valueName);
                return false;
            }
            // The next argument is taken as the value whatever it looks like: in "--listen
            // --users" the address is "--users". Moving i on keeps the value from being read as an
            // option itself.
            value = argv[++i];
        }
        // An apply may print a more exact message of its own first, as the users file does with
        // the place of the failure; this line then follows it.
        if (!option->apply(value)) {
            std::fprintf(stderr, "testbackend: bad value '%s' for option '%s'\n", value.c_str(), option->name);
            return false;
        }
    }
    return true;
}

// Turns pairs of hex digits into bytes: "0aFF" appends 10 and 255. The whole text is checked
// before the first byte is added, so a refused text leaves bytes untouched, and stoul below only
// ever sees two valid digits. Bytes already in the vector are kept, so callers pass an empty one.
bool parseHex(const std::string& text, std::vector<uint8_t>& bytes)
{
    if (text.empty() || text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return true;
}

// An IP literal or a DNS name (letters, digits, '-' and '.', at most 253 characters).
bool isHostName(const std::string& text)
{
    return isIpLiteral(text) ||
           (!text.empty() && text.size() <= 253 &&
            text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") == std::string::npos);
}

// Takes plain decimal digits only, with no sign. Nine digits at most means 999999999 at most,
// which fits a 32-bit int, so stoi cannot throw. The `request` command uses it for its type number
// too.
bool parseClient(const std::string& text, int& client)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    client = std::stoi(text);
    return true;
}

// One entry of the table that runLine searches. By the time run is called the verb has been read
// from the stream, so the first word it extracts is the first argument. A returned text ends up in
// an "error" event; it is not printed by the command itself.
struct Command {
    const char* verb;
    // Carries out the command with the rest of its line; returns an error text, or "" when done.
    std::function<std::string(std::istringstream&)> run;
};

// The commands keep a reference to raknet, so it has to outlive the returned table.
std::vector<Command> raknetCommands(RakNetSide& raknet)
{
    return {
        {"send",
         [&raknet](std::istringstream& in) -> std::string {
             std::string clientText, hex, extra;
             in >> clientText >> hex >> extra;
             int client = 0;
             std::vector<uint8_t> bytes;
             // Words missing from the line leave their strings empty, which both parsers refuse,
             // and a third word lands in extra. So "send 3", "send 3 0af" and "send 3 0a ff" all
             // give the usage text, and nothing is sent.
             if (!parseClient(clientText, client) || !parseHex(hex, bytes) || !extra.empty()) {
                 return "usage: send C HEX";
             }
             return raknet.send(client, bytes) ? "" : "no client " + clientText;
         }},
        {"close",
         [&raknet](std::istringstream& in) -> std::string {
             std::string clientText, details;
             in >> clientText;
             // Skips the blanks after the client number and takes everything up to the end of the
             // line, so details may contain spaces. With nothing there it stays empty and the
             // close goes ahead without details.
             std::getline(in >> std::ws, details);
             int client = 0;
             if (!parseClient(clientText, client)) {
                 return "usage: close C [DETAILS]";
             }
             return raknet.close(client, details) ? "" : "no client " + clientText;
         }},
    };
}

// A command that takes one client number and acts on it; false: no such client (or nothing for it).
Command clientCommand(const char* verb, std::function<bool(int)> act)
{
    // The closure keeps the verb pointer, not a copy of its text, so callers pass string literals.
    return {verb, [verb, act](std::istringstream& in) -> std::string {
                std::string clientText, extra;
                in >> clientText >> extra;
                int client = 0;
                if (!parseClient(clientText, client) || !extra.empty()) {
                    return std::string("usage: ") + verb + " C";
                }
                return act(client) ? "" : "nothing for client " + clientText;
            }};
}

std::vector<Command> sessionCommands(ServerSession& session, HttpSide& http, P2PSide& p2p)
{
    // The comma in the p2p-token callback drops whatever issueToken gives and returns true, so
    // that command reports no "nothing for client" error. close-session passes on the result of
    // closeSession, and so can report it.
    return {
        clientCommand("p2p-token", [&p2p](int client) { return p2p.issueToken(client), true; }),
        clientCommand("close-session", [&p2p](int client) { return p2p.closeSession(client); }),
        {"link-stats",
         [&p2p](std::istringstream&) -> std::string {
             p2p.writeLinkStats();
             return "";
         }},
        {"forget-peer",
         [&session](std::istringstream& in) -> std::string {
             std::string clientText, id, extra;
             in >> clientText >> id >> extra;
             int client = 0;
             if (!parseClient(clientText, client) || id.empty() || !extra.empty()) {
                 return "usage: forget-peer C ID";
             }
             msgpack::sbuffer packed;
             // The id travels as one MessagePack string: "ab" becomes the bytes a2 61 62. `request
             // C 13 a26162` would hand the session the same type and bytes.
             msgpack::pack(packed, id);
             session.request(client, 13, std::vector<uint8_t>(packed.data(), packed.data() + packed.size()));
             return "";
         }},
        {"clock",
         [&session](std::istringstream&) -> std::string {
             writeEvent("clock", {{"ms", session.clock()}});
             return "";
         }},
        {"set-endpoint",
         [&http](std::istringstream& in) -> std::string {
             std::string endpoint, extra;
             in >> endpoint >> extra;
             if (endpoint.empty() || !extra.empty()) {
                 return "usage: set-endpoint TEXT|default";
             }
             // "default": each token names the address its client reached.
             http.setRaknetEndpoint(endpoint == "default" ? std::string() : endpoint);
             return "";
         }},
        {"request",
         [&session](std::istringstream& in) -> std::string {
             std::string clientText, typeText, hex, extra;
             in >> clientText >> typeText >> hex >> extra;
             int client = 0;
             int type = 0;
             std::vector<uint8_t> bytes;
             // The type must fit the one byte it is cast to below: 255 passes, 256 gives the usage
             // text. The payload is optional, and both a missing word and "-" leave bytes empty;
             // an odd number of digits is refused.
             if (!parseClient(clientText, client) || !parseClient(typeText, type) || type > 255 ||
                 (!hex.empty() && hex != "-" && !parseHex(hex, bytes)) || !extra.empty()) {
                 return "usage: request C TYPE [HEX|-]";
             }
             session.request(client, static_cast<uint8_t>(type), bytes);
             return "";
         }},
    };
}

// Runs the command of one input line; false for `quit`.
bool runLine(const std::string& line, const std::vector<Command>& commands)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    // A blank line is no error: it is skipped without an event, and the loop goes on.
    if (verb.empty()) {
        return true;
    }
    // `quit` and `sync` are handled before the table is searched, so a table entry with either
    // verb would not be reached. Words after `quit` are ignored.
    if (verb == "quit") {
        return false;
    }
    // Commands run in order: the mark's event says every command before it is in force.
    if (verb == "sync") {
        // The mark is the rest of the line, spaces included, and comes back unchanged in the
        // event, so whoever sent it can tell one sync from another. Without a mark the event
        // carries an empty text.
        std::string mark;
        std::getline(in >> std::ws, mark);
        writeEvent("sync", {{"mark", mark}});
        return true;
    }
    for (const Command& command : commands) {
        // The first entry with the verb wins and ends the search, so when two entries share a verb
        // the one added later is never run.
        if (verb == command.verb) {
            const std::string error = command.run(in);
            if (!error.empty()) {
                // The event repeats the whole input line, not just the verb, so a failure can be
                // matched to the command that caused it. An error does not end the loop.
                writeEvent("error", {{"command", line}, {"message", error}});
            }
            return true;
        }
    }
    writeEvent("error", {{"command", line}, {"message", "unknown command"}});
    return true;
}

// Reads commands until end of input, `quit` or SIGTERM (or SIGINT).
void commandLoop(int signalFd, const std::vector<Command>& commands)
{
    // Holds input that has no newline yet. A read can end in the middle of a command, whose start
    // then waits here for the rest; a line runs only once its newline has come, so an unfinished
    // last line is not run at end of input.
    std::string pending;
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {signalFd, POLLIN, 0}};
    for (;;) {
        // Waits without a timeout, so an idle backend uses no processor time. An interrupted wait
        // is simply started again, while another failure ends the loop and with it the program, in
        // the same orderly way as `quit`.
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Checked before standard input, so a stop signal wins over commands that arrived at the
        // same time. The signal is left unread in the descriptor, since the loop is not entered
        // again.
        if (watched[1].revents & POLLIN) {
            return;
        }
        // Tests for any event, not just POLLIN. When the writing end of a pipe closes, poll may
        // report only a hang-up; read must still be called to get its 0, or this loop would spin
        // without end.
        if (watched[0].revents == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // 0 is end of input. Both that and a read error stop the backend, so it does not outlive a
        // parent process that held the other end of the pipe.
        if (got <= 0) {
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        // One read can bring several commands: "send 1 00\nsync a\n" runs both, in that order,
        // before the next poll. Text after the last newline stays in pending.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // Accepts lines ended by CR LF; otherwise the CR would become part of a mark, which is
            // read up to the end of the line.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            // Lines that came after `quit` in the same read are dropped.
            if (!runLine(line, commands)) {
                return;
            }
        }
    }
}

}  // namespace

// Fills the settings from the options, blocks the stop signals, builds the sides and the scenes,
// starts RakNet and then HTTP, and runs commands on this thread until told to end. Exits with 2
// for bad options, 1 when the signal descriptor or a side cannot be set up, and 0 after a normal
// stop.
int main(int argc, char** argv)
{
    // The option callbacks below write straight into these settings through references, so they
    // are declared before the option table and must stay in place until parseOptions is done. They
    // hold their final values only after that, which is why nothing is built from them earlier.
    RakNetSettings raknetSettings;
    HttpSettings httpSettings;
    SessionSettings sessionSettings;
    P2PSettings p2pSettings;
    SceneSettings sceneSettings;
    LocatorSettings locatorSettings;
    AuthenticatorSettings authenticatorSettings;
    UsersFile usersFile;
    GameFinderSettings finderSettings;
    GameSessionSettings gameSessionSettings;
    LeaderboardSettings leaderboardSettings;
    FriendsSettings friendsSettings;
    PartySceneSettings partySettings;
    StorefrontSettings storefrontSettings;
    StorefrontSceneSettings storefrontSceneSettings;
    ListenAddress listen;
    std::string publicAddress;
    std::vector<Option> options = {
        {"--listen", "ADDRESS",
         "the address the RakNet and HTTP sides listen on: an IPv4 or IPv6 literal, or all (default 127.0.0.1 and ::1)",
         [&](const std::string& value) { return parseListenAddress(value, listen); }},
        {"--public-address", "HOST", "the host named to clients in the federation document, tokens and P2P links",
         [&](const std::string& value) { return isHostName(value) && !(publicAddress = value).empty(); }},
        {"--raknet-port", "N", "RakNet port on 127.0.0.1 and ::1 or the --listen address (default 48081; 0: a free port each)",
         [&](const std::string& value) { return parsePort(value, raknetSettings.port); }},
        {"--max-clients", "N", "open links at most (1 to 4096, default 256); RakNet refuses the rest",
         [&](const std::string& value) {
             // parsePort is borrowed for its 16-bit number parsing; the limits of a client count,
             // 1 to 4096, are narrower than those of a port and are checked here. The setting
             // changes only when the number is good.
             uint16_t count = 0;
             if (!parsePort(value, count) || count == 0 || count > 4096) {
                 return false;
             }
             raknetSettings.maxClients = count;
             return true;
         }},
        {"--no-connection-result", nullptr, "never send the connection result (140) to a new link",
         [&](const std::string&) {
             raknetSettings.sendConnectionResult = false;
             return true;
         }},
    };
    // Each part describes its own options and gets them bound to its settings object. The entries
    // are moved out of a temporary list, which lives until its loop ends. Their order here is the
    // order in the usage text.
    for (Option& option : httpOptions(httpSettings)) {
        options.push_back(std::move(option));
    }
    for (Option& option : sessionOptions(sessionSettings)) {
        options.push_back(std::move(option));
    }
    for (Option& option : p2pOptions(p2pSettings)) {
        options.push_back(std::move(option));
    }
    for (Option& option : sceneOptions(sceneSettings)) {
        options.push_back(std::move(option));
    }
    for (Option& option : locatorOptions(locatorSettings)) {
        options.push_back(std::move(option));
    }
    for (Option& option : authenticatorOptions(authenticatorSettings)) {
        options.push_back(std::move(option));
    }
    // The users file is read while the options are parsed, so a bad file ends the program with 2
    // before any side has started.
    for (Option& option : usersFileOptions(usersFile)) {
        options.push_back(std::move(option));
    }
    for (Option& option : gameFinderOptions(finderSettings)) {
        options.push_back(std::move(option));
    }
    for (Option& option : gameSessionOptions(gameSessionSettings)) {
        options.push_back(std::move(option));
    }
    for (Option& option : leaderboardOptions(leaderboardSettings)) {
        options.push_back(std::move(option));
    }
    for (Option& option : friendsOptions(friendsSettings)) {
        options.push_back(std::move(option));
    }
    for (Option& option : partyOptions(partySettings)) {
        options.push_back(std::move(option));
    }
    for (Option& option : storefrontOptions(storefrontSettings)) {
        options.push_back(std::move(option));
    }
    for (Option& option : storefrontSceneOptions(storefrontSceneSettings)) {
        options.push_back(std::move(option));
    }
    if (!parseOptions(argc, argv, options)) {
        printUsage(options);
        return 2;
    }
    // Without --finder, the game's own four finders; without --storefront-dir, the stand-ins' folder.
    if (finderSettings.finders.empty()) {
        finderSettings.finders = defaultFinders();
    }
    if (storefrontSettings.dir.empty()) {
        storefrontSettings.dir = defaultStorefrontDir();
    }

    // The signals are taken from a descriptor in the command loop, never by a handler on a thread.
    sigset_t stopSignals;
    // This has to come before anything that may start a thread. New threads inherit the mask; one
    // with SIGTERM unblocked could be given the signal, whose default action ends the process
    // without the orderly stop below. A signalfd also delivers only signals that are blocked.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a connection or pipe whose reader has gone then fails with EPIPE, instead of
    // ending the whole process.
    signal(SIGPIPE, SIG_IGN);
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("testbackend: signalfd");
        return 1;
    }

    // Both sides get the same listen address, which parseListenAddress has filled in if --listen
    // was given.
    raknetSettings.listen = listen;
    httpSettings.listen = listen;
    httpSettings.publicAddress = publicAddress;
    // From here on, objects are handed references to earlier ones. Locals are destroyed in reverse
    // order, so the session goes before the RakNet and HTTP sides it was given; keep that in mind
    // when moving a declaration.
    RakNetSide raknet(raknetSettings);
    HttpSide http(httpSettings);
    ServerSession session(sessionSettings, raknet, http);
    // A lossy link's stand-ins listen beside RakNet's IPv4 socket and are named as the HTTP side names
    // the backend to that peer.
    const LocalRoutes routes = systemRoutes();
    P2PAddresses p2pAddresses{[&raknet](int client) { return raknet.linkAddress(client); },
                              listen.kind == ListenAddress::Specific && listen.v6 ? "127.0.0.1" : listen.ipv4Bind(),
                              [listen, publicAddress, routes](const std::string& peer) {
                                  if (listen.kind == ListenAddress::Specific && listen.v6) return std::string("127.0.0.1");
                                  return advertisedHost(listen, publicAddress, peer, routes);
                              }};
    P2PSide p2p(p2pSettings, session, p2pAddresses);
    // The built-in scene kinds; each adds itself (and the service types it hosts) here.
    BuiltInScenes builtIns;
    // Still empty here, because the authenticator needs the locator, and the locator is made after
    // the default scenes, two of which want signedInUser. The lambda below therefore captures the
    // variable by reference and sees the object once it is assigned. It must not be called before
    // then, as it dereferences the pointer unchecked.
    std::shared_ptr<Authenticator> authenticator;
    const UserOfClient signedInUser = [&authenticator](int client) { return authenticator->userOf(client); };
    // The default service scenes, added before the locator adds the --service types that replace them.
    auto leaderboards = std::make_shared<LeaderboardsScene>(leaderboardSettings);
    leaderboards->addTo(builtIns);
    builtIns.add(leaderboards);
    auto friends = std::make_shared<FriendsScene>(friendsSettings, signedInUser);
    friends->addTo(builtIns);
    builtIns.add(friends);
    auto profiles = std::make_shared<ProfilesScene>(
        usersFile, signedInUser, [&session](const std::string& sessionId) { return session.clientOfSession(sessionId); });
    profiles->addTo(builtIns);
    builtIns.add(profiles);
    // The locator chooses the token form for each call through json; the other callbacks in main
    // that make scene tokens pass false.
    Locator locator(locatorSettings, builtIns, [&http](const std::string& sceneId, bool json) {
        return http.sceneToken("testbackend", "testbackend", sceneId, json);
    });
    StorefrontLogin storefront(storefrontSettings, usersFile);
    // Set after construction because the storefront login is made later than the profiles.
    profiles->setMadeUsers([&storefront](const std::string& userId) { return storefront.madeUser(userId); });
    // Fills the pointer that signedInUser reads, so this must happen before a side starts and a
    // client can reach the friends or profiles scenes.
    authenticator = std::make_shared<Authenticator>(authenticatorSettings, usersFile, locator, builtIns, &storefront);
    builtIns.add(authenticator);
    // Unlike signedInUser this holds its own shared pointer, possible now that the authenticator
    // exists. A client without a signed-in user gives an empty text rather than an empty optional.
    const GameSessionScenes::UserOf userIdOf = [authenticator](int client) {
        return authenticator->userOf(client).value_or(std::string());
    };
    auto gameSessions = std::make_shared<GameSessionScenes>(gameSessionSettings, builtIns, userIdOf, [&http](const std::string& sceneId) {
        return http.sceneToken("testbackend", "testbackend", sceneId, false);
    });
    // The game sessions reach the P2P side and the server session only through these three
    // callbacks: a token for a host in a scene, a client's session bytes, and the notice that a
    // client left a scene.
    gameSessions->setPeers({[&p2p](int host, const std::string& sceneId) { return p2p.issueToken(host, sceneId); },
                            [&session](int client) { return session.sessionBytes(client); },
                            [&p2p](int client, const std::string& sceneId) { p2p.leftScene(client, sceneId); }});
    // Ranked results move the rating and the rating board; other games' results their own score.
    gameSessions->setRatings([profiles, leaderboards](const std::string& user, const std::string& score, int delta) {
        // The profile is changed first, and the value it returns is what goes on the board, so the
        // two agree. A result for a score other than ratedScore stops after this line.
        const int now = profiles->addToScore(user, score, delta);
        if (score == GameSessionScenes::ratedScore) leaderboards->rank(user, profiles->displayName(user), now);
    });
    builtIns.add(gameSessions);
    auto finders = std::make_shared<GameFinderScenes>(finderSettings, builtIns, *gameSessions, userIdOf);
    finders->setPlayers([profiles](const std::string& user) {
        // The name and rating are looked up when the callback runs, so a finder sees results that
        // were added in the meantime.
        return GameFinderScenes::FoundPlayer{profiles->displayName(user), profiles->score(user, GameSessionScenes::ratedScore)};
    });
    builtIns.add(finders);
    auto parties = std::make_shared<PartyScenes>(partySettings, builtIns, session);
    parties->setFinders(finders);
    parties->setAuthenticator(authenticator);
    parties->setUserOf(userIdOf);
    // Each refers to the other by weak reference: shared ones would keep both alive after the scenes stop.
    gameSessions->setEnded([weakParties = std::weak_ptr<PartyScenes>(parties)](const std::string& sceneId) {
        // Once the party scenes are gone, lock gives an empty pointer and the notice is dropped.
        // While it runs, partiesNow keeps them alive.
        if (const auto partiesNow = weakParties.lock()) partiesNow->gameSessionEnded(sceneId);
    });
    parties->setWithdrawn([weakSessions = std::weak_ptr<GameSessionScenes>(gameSessions)](const std::string& scene,
                                                                                        const std::string& user) {
        if (const auto sessionsNow = weakSessions.lock()) sessionsNow->withdraw(scene, user);
    });
    builtIns.add(parties);
    builtIns.add(std::make_shared<StorefrontScene>(storefrontSceneSettings, builtIns, *parties, storefront, *authenticator));
    builtIns.add(std::make_shared<PartyManagement>(*parties, builtIns, [&http](const std::string& sceneId) {
        return http.sceneToken("testbackend", "testbackend", sceneId, false);
    }));
    // Made after the last builtIns.add, so the scene side is given the full set. Add new scene
    // kinds above this line.
    SceneSide scenes(sceneSettings, session, builtIns);
    // Both handlers are in place before raknet.start, so that the first client's messages and
    // closing find them set.
    raknet.setMessageHandler([&session](int client, const std::vector<uint8_t>& bytes) { session.received(client, bytes); });
    raknet.setClosedHandler([&scenes](int client) { scenes.forget(client); });
    try {
        raknet.start();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "testbackend: %s\n", failure.what());
        return 1;
    }
    // RakNet starts first because its ports may be known only now: with --raknet-port 0 each
    // socket takes a free one. The HTTP side must have them before it starts answering clients.
    http.setRaknetPorts(raknet.ipv4Port(), raknet.ipv6Port());
    try {
        http.start();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "testbackend: %s\n", failure.what());
        // RakNet is already running at this point, so it is stopped before leaving with an error.
        raknet.stop();
        return 1;
    }
    // Written only when both sides have started, so a program that waits for this line can connect
    // at once. Commands sent earlier wait in standard input until the loop below reads them.
    writeLine("testbackend ready " + raknet.readyFields() + " " + http.readyFields());

    // The commands refer to locals of main, which is sound because the loop runs on this thread
    // and returns before any of them is destroyed.
    std::vector<Command> commands = raknetCommands(raknet);
    for (Command& command : sessionCommands(session, http, p2p)) {
        commands.push_back(std::move(command));
    }
    commands.push_back({"leave", [&scenes](std::istringstream& in) { return scenes.leave(in); }});
    commands.push_back({"leave-delay", [&scenes](std::istringstream& in) { return scenes.leaveDelay(in); }});
    commands.push_back({"scene-send", [&scenes](std::istringstream& in) { return scenes.send(in); }});
    commands.push_back({"rpc-call", [&scenes](std::istringstream& in) { return scenes.rpcCall(in); }});
    commands.push_back({"rpc-cancel", [&scenes](std::istringstream& in) { return scenes.rpcCancel(in); }});
    commands.push_back({"procedure", [&scenes](std::istringstream& in) { return scenes.procedure(in); }});
    commands.push_back({"login-mode", [&authenticator](std::istringstream& in) { return authenticator->loginModeCommand(in); }});
    commands.push_back({"send-request", [&authenticator](std::istringstream& in) { return authenticator->sendRequestCommand(in); }});
    commands.push_back({"renew", [&authenticator](std::istringstream& in) { return authenticator->renewCommand(in); }});
    commands.push_back({"finder-fail", [&finders](std::istringstream& in) { return finders->fail(in); }});
    commands.push_back({"finder-push", [&finders](std::istringstream& in) { return finders->push(in); }});
    commands.push_back({"bearer-token", [&gameSessions](std::istringstream& in) { return gameSessions->bearerToken(in); }});
    commands.push_back({"gs-token", [&gameSessions](std::istringstream& in) { return gameSessions->sessionToken(in); }});
    commands.push_back({"gs-update", [&gameSessions](std::istringstream& in) { return gameSessions->update(in); }});
    commands.push_back({"gs-allready", [&gameSessions](std::istringstream& in) { return gameSessions->allReady(in); }});
    // The party scenes bring their own verbs with them. They are added after the ones above, so on
    // an equal verb the earlier entry would be the one that runs.
    for (auto& [verb, run] : parties->commands()) {
        commands.push_back({verb, run});
    }
    commands.push_back({"gs-spectator-token", [&gameSessions](std::istringstream& in) { return gameSessions->spectatorToken(in); }});
    commandLoop(signalFd, commands);
    // `quit`, end of input and the stop signals all lead here. The scenes stop first, while both
    // sides are still up, and then the sides stop in the reverse of their starting order.
    builtIns.stop();
    http.stop();
    raknet.stop();
    close(signalFd);
    return 0;
}
