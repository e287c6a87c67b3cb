// RakNet's peer with a way to wake its update thread. RakNet hands a message of any priority but
// the immediate one to the wire at the update thread's next cycle, up to 10 ms later, and a request
// and its answer each pay that wait. Waking the thread after a send puts every message on the wire
// at once; the priorities still order the messages that leave together.
#pragma once

#include <RakPeer.h>

namespace Galewind {

class WakeablePeer : public RakNet::RakPeer {
public:
    void wakeUpdateThread() { quitAndDataEvents.SetEvent(); }
};

}  // namespace Galewind
