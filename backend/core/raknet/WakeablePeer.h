// RakNet's peer with a way to wake its update thread, and a word from that thread when packets
// wait for Receive.
//
// RakNet hands a message of any priority but the immediate one to the wire at the update thread's
// next cycle, up to 10 ms later, and a request and its answer each pay that wait. Waking the thread
// after a send puts every message on the wire at once; the priorities still order the messages
// that leave together.
//
// The update thread turns datagrams into packets, and raises the events that come without one (a
// lost link, an attempt that timed out). At the top of each of its cycles (every 10 ms, and at once
// after a cycle that was woken) the peer calls `onPacketsWaiting` there when its queue of received
// packets is not empty, so that a reader can sleep until then.
#pragma once

#include <functional>
#include <utility>

#include <RakPeer.h>

namespace Galewind {

class WakeablePeer : public RakNet::RakPeer {
public:
    // `onPacketsWaiting` runs on RakNet's update thread; it must not call into the peer.
    explicit WakeablePeer(std::function<void()> onPacketsWaiting = {})
        : _onPacketsWaiting(std::move(onPacketsWaiting))
    {
        SetUserUpdateThread(&WakeablePeer::everyCycle, this);
    }
    // The update thread ends here, before the function it calls goes.
    ~WakeablePeer() override { Shutdown(0); }
    WakeablePeer(const WakeablePeer&) = delete;
    WakeablePeer& operator=(const WakeablePeer&) = delete;

    // The update thread runs one cycle more at once (from its own thread too: after the cycle it is in).
    void wakeUpdateThread() { quitAndDataEvents.SetEvent(); }

private:
    static void everyCycle(RakNet::RakPeerInterface*, void* data)
    {
        auto* self = static_cast<WakeablePeer*>(data);
        if (self->_onPacketsWaiting && self->packetsWaiting()) {
            self->_onPacketsWaiting();
        }
    }
    bool packetsWaiting()
    {
        packetReturnMutex.Lock();
        const bool waiting = packetReturnQueue.Size() > 0;
        packetReturnMutex.Unlock();
        return waiting;
    }

    const std::function<void()> _onPacketsWaiting;
};

}  // namespace Galewind
