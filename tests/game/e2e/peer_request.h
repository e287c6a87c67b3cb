// A system request from the online layer's backend client to a peer over their peer-to-peer
// connection, timed, for runs that compare it with what net play measures on the same link. Kept
// apart from the e2e files so that only this one compiles against the backend client's headers.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace mf2e2e {

// Sends request type 1 (which the peer answers with the error of an unhandled type) to the
// connection of session id `peer`; the result becomes the round trip in ms once answered (a
// failure counts as the answer). Null when the layer has no client or no such connection.
std::shared_ptr<std::atomic<double>> peer_request_start(const std::string& peer);

}  // namespace mf2e2e
