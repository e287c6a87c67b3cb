// The msgpack form of a profile lookup's reply, for the typed call's reading.
#pragma once

#include <msgpack.hpp>

#include "Profiles.h"

namespace Galewind::Profiles::records {

// A map of key text to profile: each value an array whose first element (when present) is a map
// of texts; a repeated key, outer or inner, keeps its last value.
ProfilesResult readProfiles(const msgpack::object& value);

}  // namespace Galewind::Profiles::records

namespace msgpack {
MSGPACK_API_VERSION_NAMESPACE(MSGPACK_DEFAULT_API_NS)
{
    namespace adaptor {

    template <>
    struct convert<Galewind::Profiles::ProfilesResult> {
        const msgpack::object& operator()(const msgpack::object& value, Galewind::Profiles::ProfilesResult& result) const
        {
            result = Galewind::Profiles::records::readProfiles(value);
            return value;
        }
    };

    }  // namespace adaptor
}
}  // namespace msgpack
