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

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include <RakNetSocket2.h>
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

    // RakNet starts a receive thread for every socket of the peer. A socket that is not in use
    // yet needs none: `stopReceiving` ends its thread (which must have begun to run), and
    // `startReceiving` starts one again, true when it did.
    void stopReceiving(unsigned socketIndex)
    {
        std::lock_guard<std::mutex> lock(_receivingMutex);
        if (auto* socket = berkleySocket(socketIndex)) {
            socket->BlockOnStopRecvPollingThread();
            _notReceiving |= 1u << socketIndex;
        }
    }
    bool startReceiving(unsigned socketIndex)
    {
        std::lock_guard<std::mutex> lock(_receivingMutex);
        auto* socket = berkleySocket(socketIndex);
        if (socket == nullptr || (_notReceiving & (1u << socketIndex)) == 0 || !IsActive()) {
            return false;
        }
        _notReceiving &= ~(1u << socketIndex);
        // The priority Startup gives the threads it starts on this system.
        return socket->CreateRecvPollingThread(1000) == 0;
    }

private:
    RakNet::RNS2_Berkley* berkleySocket(unsigned socketIndex)
    {
        if (socketIndex >= 32 || socketIndex >= socketList.Size() || !socketList[socketIndex]->IsBerkleySocket()) {
            return nullptr;
        }
        return static_cast<RakNet::RNS2_Berkley*>(socketList[socketIndex]);
    }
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
    std::mutex _receivingMutex;
    uint32_t _notReceiving = 0;  // a bit per socket whose receive thread was stopped
};

}  // namespace Galewind
