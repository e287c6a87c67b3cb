// The storefront stand-in's shared files and its stats file: every parser takes any bytes, and a
// shared file it accepts is written back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "storefront/storefront.h"
#include "storefront/storefront_shared.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    sf_shared::lobby_record lobby;
    if (sf_shared::parse_lobby(bytes, &lobby)) {
        sf_shared::lobby_record again;
        again.id = lobby.id;
        if (!sf_shared::parse_lobby(sf_shared::write_lobby(lobby), &again) ||
            sf_shared::write_lobby(again) != sf_shared::write_lobby(lobby)) {
            std::abort();
        }
    }
    sf_shared::presence_record presence;
    sf_shared::parse_presence(bytes, &presence);
    std::vector<sf_shared::join_request> inbox;
    sf_shared::parse_inbox(bytes, &inbox);
    std::vector<std::pair<uint32_t, uint32_t>> friends;
    sf_shared::parse_friends(bytes, &friends);
    std::vector<sf_shared::ticket_record> tickets;
    sf_shared::parse_tickets(bytes, &tickets);
    std::vector<sf_shared::dialog_record> dialogs;
    sf_shared::parse_dialogs(bytes, &dialogs);
    uint64_t next = 0;
    sf_shared::parse_counter(bytes, &next);
    sf_stats_parse(bytes.data(), bytes.size());
    return 0;
}
