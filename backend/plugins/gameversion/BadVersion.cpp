/*
 * Builds the exception for a refused client version and extracts the expected version from the
 * failure text.
 */
#include "GameVersion.h"

namespace Galewind::GameVersion {

// The message reads _serverVersion, not the moved-from parameter, so that member must stay
// declared first.
BadVersionException::BadVersionException(std::string serverVersion)
    : _serverVersion(std::move(serverVersion)),
      _message("Bad client version: the server expected '" + _serverVersion + "'")
{
}

std::optional<std::string> expectedVersionOf(const std::string& failure)
{
    const std::size_t verdict = failure.find("badGameVersion");
    if (verdict == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t query = failure.find('?', verdict);
    if (query == std::string::npos) {
        return std::string();
    }
    static const std::string field = "serverVersion=";
    const std::size_t found = failure.find(field, query);
    if (found == std::string::npos) {
        return std::string();
    }
    const std::size_t start = found + field.size();
    const std::size_t end = failure.find('&', start);
    // For "badGameVersion?serverVersion=1.2&x=1" the value ends at '&', giving "1.2"; without '&'
    // it runs to the end.
    return failure.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace Galewind::GameVersion
