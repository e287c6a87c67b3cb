// The test backend's JSON files: whatever a data file or the users file holds, reading it either
// fails with an error or gives values that pack into msgpack, and every user
// read has an id that finds it again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include <msgpack.hpp>

#include "tools/testbackend/JsonData.h"
#include "tools/testbackend/UsersFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/mf2_fuzz_testbackend_file_" + std::to_string(getpid());
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    try {
        const web::json::value value = testbackend::readJsonFile(path);
        msgpack::sbuffer buffer;
        msgpack::packer<msgpack::sbuffer> packer(buffer);
        testbackend::packJson(packer, value);
        msgpack::unpack(buffer.data(), buffer.size());
        testbackend::jsonText(value);
    } catch (const std::runtime_error&) {  // names the place
    }
    try {
        testbackend::UsersFile users;
        users.read(path);
        for (const testbackend::KnownUser& user : users.users())
            if (!users.byId(user.id)) __builtin_trap();
    } catch (const std::exception&) {  // the parser's own error or one naming the user
    }
    std::remove(path.c_str());
    return 0;
}
