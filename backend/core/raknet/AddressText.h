// A RakNet system address as text ("host:port"), formatted into the caller's own buffer. RakNet's
// overload that returns a pointer formats into a shared static ring of buffers, which the update
// threads of two transports would write at once.
#pragma once

#include <string>

#include <RakNetTypes.h>

namespace Galewind {

inline std::string addressText(const RakNet::SystemAddress& address, bool writePort = true, char portDelimiter = ':')
{
    // The longest text: an IPv6 address (45 characters), the delimiter and a five-digit port.
    char text[64] = {};
    address.ToString(writePort, text, portDelimiter);
    return text;
}

}  // namespace Galewind
