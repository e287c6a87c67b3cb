/*
 * Converts sign-in records from and to MessagePack arrays whose fields are known by position
 * alone, so the order of the cases and of the pack calls is the wire format.
 */
#include "Users.h"

#include "foundation/RecordReading.h"
#include "foundation/Serializer.h"

namespace Galewind::Users {

LoginResult readLoginResult(const uint8_t* data, std::size_t size)
{
    std::size_t offset = 0;
    // The handle owns the memory that `fields` points into, so it must outlive the loop.
    msgpack::object_handle handle = details::unpackBounded(data, size, offset);
    const msgpack::object_array& fields = details::readArray(handle.get());
    LoginResult result;
    // Fields past the sixth are ignored and absent ones keep their defaults: an array of two sets
    // only `errorMsg` and `success`.
    for (uint32_t i = 0; i < fields.size && i < 6; ++i) {
        const msgpack::object& field = fields.ptr[i];
        switch (i) {
        case 0: result.errorMsg = details::readText(field); break;
        case 1:
            // Only a boolean: an integer 1 is no acceptance.
            if (field.type != msgpack::type::BOOLEAN) {
                throw msgpack::type_error();
            }
            result.success = field.via.boolean;
            break;
        case 2: result.userId = details::readText(field); break;
        case 3: result.username = details::readText(field); break;
        case 4: result.authentications = details::readTextMap(field); break;
        default: result.metadata = details::readTextMap(field); break;
        }
    }
    return result;
}

void writeAuthParameters(obytestream& stream, const AuthParameters& parameters)
{
    details::PackSink sink{stream};
    msgpack::packer<details::PackSink> packer(sink);
    // Writes only the array header; exactly two values must follow, or a reader misparses the
    // bytes after it.
    packer.pack_array(2);
    packer.pack(parameters.type);
    packer.pack(parameters.parameters);
}

void writeRenewCredentialsParameters(obytestream& stream, const RenewCredentialsParameters& parameters)
{
    details::PackSink sink{stream};
    msgpack::packer<details::PackSink> packer(sink);
    // The map is the record's single field, not the record itself.
    packer.pack_array(1);
    packer.pack(parameters.parameters);
}

}  // namespace Galewind::Users
