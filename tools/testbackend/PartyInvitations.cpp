// Invitations on the party scenes: "party.sendinvitation" [recipient, tracked] reaches the
// recipient as the "party.invite" operation (origin the sender, argument the party's scene id)
// through the sign-in scene, and is answered with the recipient's answer; the sender's
// cancellation withdraws the operation; `invite-drop S R` ends the request without a value, as a
// server's own cancel does, and withdraws R's operation.
#include <msgpack.hpp>

#include "EventLog.h"
#include "BoundedUnpack.h"
#include "PartyScenes.h"

namespace testbackend {

namespace {

// The text of an error answer (a msgpack text, else the raw bytes).
std::string errorText(const Bytes& bytes)
{
    try {
        msgpack::object_handle text = unpackBounded(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return text.get().as<std::string>();
    } catch (const std::exception&) {
        return std::string(bytes.begin(), bytes.end());
    }
}

}  // namespace

void PartyScenes::sendInvitation(const Call& call, Reply reply)
{
    std::string recipient;
    bool tracked = false;
    try {
        std::vector<msgpack::object_handle> values = readArguments(call.arguments);
        if (values.size() != 2) {
            throw std::runtime_error("expected a recipient and a flag");
        }
        recipient = values[0].get().as<std::string>();
        tracked = values[1].get().as<bool>();
    } catch (const std::exception& failure) {
        reply.error(std::string("Bad invitation: ") + failure.what());
        return;
    }
    if (!_authenticator) {
        reply.error("no sign-in scene");
        return;
    }
    const int senderClient = call.client;
    const uint16_t senderCall = call.id;
    auto answer = std::make_shared<Reply>(reply);
    // Forgets the invitation once its recipient answered; under _mutex.
    const auto forget = [this, senderClient, senderCall]() {
        for (auto it = _invites.begin(); it != _invites.end(); ++it) {
            if (it->senderClient == senderClient && it->senderCall == senderCall) {
                _invites.erase(it);
                return;
            }
        }
    };
    BuiltInScenes::Answer onAnswer = [this, answer, forget](const RpcAnswer& heard) {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        if (heard.kind == "completed" && !heard.bytes.empty() && heard.bytes[0] != 0) {
            return true;  // its value, sent at a lower priority, is still on its way
        }
        if (heard.kind == "next") {
            answer->result(heard.bytes);
        } else if (heard.kind == "error") {
            answer->error(errorText(heard.bytes));
        } else {
            answer->complete(false);
        }
        forget();
        return true;
    };
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!partyOfCall(call, reply)) {
        return;
    }
    Invite invite;
    invite.senderClient = senderClient;
    invite.senderCall = senderCall;
    invite.sender = userOf(senderClient);
    invite.recipient = recipient;
    invite.reply = answer;
    _invites.push_back(invite);
    const Authenticator::Delivery delivery =
        _authenticator->deliver(invite.sender, recipient, "party.invite", call.sceneId, onAnswer);
    if (!delivery.error.empty()) {
        forget();
        reply.error(delivery.error);
        return;
    }
    for (Invite& pending : _invites) {
        if (pending.senderClient == senderClient && pending.senderCall == senderCall) {
            pending.recipientClient = delivery.client;
            pending.recipientHandle = delivery.handle;
            pending.recipientCall = delivery.id;
        }
    }
    writeEvent("party-invite", {{"party", call.sceneId},
                                {"from", invite.sender},
                                {"to", recipient},
                                {"tracked", tracked ? 1 : 0}});
}

void PartyScenes::cancelled(int client, uint16_t id)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    for (auto it = _invites.begin(); it != _invites.end(); ++it) {
        if (it->senderClient == client && it->senderCall == id) {
            writeEvent("invite-cancelled", {{"from", it->sender}, {"to", it->recipient}});
            _scenes.cancelClientCall(it->recipientClient, it->recipientHandle, it->recipientCall);
            _invites.erase(it);
            return;
        }
    }
}

std::string PartyScenes::inviteDropCommand(std::istringstream& in)
{
    std::string sender, recipient, extra;
    in >> sender >> recipient >> extra;
    if (sender.empty() || recipient.empty() || !extra.empty()) {
        return "usage: invite-drop S R";
    }
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    for (auto it = _invites.begin(); it != _invites.end(); ++it) {
        if (it->sender == sender && it->recipient == recipient) {
            it->reply->complete(false);
            _scenes.cancelClientCall(it->recipientClient, it->recipientHandle, it->recipientCall);
            writeEvent("invite-dropped", {{"from", sender}, {"to", recipient}});
            _invites.erase(it);
            return "";
        }
    }
    return "no invitation from '" + sender + "' to '" + recipient + "'";
}

}  // namespace testbackend
