// The test backend's command lines and options. The first byte picks the form:
//   0: lines of commands, as its standard input gives them, run on the backend of
//      testbackend_world.h after both clients signed in;
//   1: the options of its command line (the rest apart at zero bytes), every part's options;
//      the value of each file option is made a file holding the text after the last zero byte,
//      so that "--scenes", "--users", "--friends" and "--leaderboard" read it.
// Whatever the text, a command answers (or refuses with its usage) and an option is taken or
// refused; a fault, a hang or an exception that leaves them ends the run.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "testbackend_world.h"
#include "tools/testbackend/P2PSide.h"

using namespace testbackend;
using namespace testbackend::fuzz;

namespace {

void runCommands(const std::string& text)
{
    Backend backend;
    backend.signIn(1);
    backend.signIn(2);
    const auto commands = backend.commands();
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        for (const auto& [name, run] : commands) {
            if (verb == name) {
                run(in);
                break;
            }
        }
    }
}

// Every part's settings and the options that fill them.
struct OptionSet {
    HttpSettings http;
    SessionSettings session;
    P2PSettings p2p;
    SceneSettings scene;
    LocatorSettings locator;
    AuthenticatorSettings authenticator;
    UsersFile users;
    GameFinderSettings finders;
    GameSessionSettings gameSessions;
    LeaderboardSettings leaderboards;
    FriendsSettings friends;
    PartySceneSettings parties;
    StorefrontSettings storefront;
    StorefrontSceneSettings storefrontScene;

    std::vector<Option> all()
    {
        std::vector<Option> options;
        for (std::vector<Option> part :
             {httpOptions(http), sessionOptions(session), p2pOptions(p2p), sceneOptions(scene), locatorOptions(locator),
              authenticatorOptions(authenticator), usersFileOptions(users), gameFinderOptions(finders),
              gameSessionOptions(gameSessions), leaderboardOptions(leaderboards), friendsOptions(friends),
              partyOptions(parties), storefrontOptions(storefront), storefrontSceneOptions(storefrontScene)}) {
            for (Option& option : part) options.push_back(std::move(option));
        }
        return options;
    }
};

void applyOptions(const std::string& text)
{
    static const std::string file = "/tmp/mf2_fuzz_testbackend_option_" + std::to_string(getpid());
    static const std::string folder = file + "_dir";
    static const bool made = ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
    (void)made;
    std::vector<std::string> words;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
        words.push_back(text.substr(at, end - at));
    if (FILE* out = std::fopen(file.c_str(), "wb")) {
        std::fwrite(text.data() + at, 1, text.size() - at, out);
        std::fclose(out);
    }
    OptionSet set;
    const std::vector<Option> options = set.all();
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (const Option& option : options) {
            if (words[i] != option.name) continue;
            std::string value;
            if (option.valueName) {
                const std::string kind = option.valueName;
                value = kind == "FILE" ? file : kind == "DIR" ? folder : i + 1 < words.size() ? words[i + 1] : "";
                ++i;
            }
            option.apply(value);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // The backend's events go to the standard output, one line each.
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) applyOptions(text);
    else runCommands(text);
    return 0;
}
