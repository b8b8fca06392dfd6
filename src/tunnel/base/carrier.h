#pragma once

#include "tunnel/base/bytes.h"
#include "tunnel/base/clock.h"
#include "tunnel/base/packet_buffer.h"

#include <functional>

namespace vantor::tunnel {

// Who takes a carrier's frames on the packet path: a direct call where onFrame would be one
// std::function hop more per packet.
class FrameReceiver {
public:
    virtual ~FrameReceiver() = default;
    virtual void receiveFrame(TimePoint now, ByteView frame) = 0;
};

// What PPP needs of whatever carries its frames (an L2TP call now, a PPTP call with GRE later):
// set-up, tear-down, frames both ways, and how it ended. Input from the network goes to the
// concrete carrier; after feeding it, the owner lets the session on top look at the state.
class Carrier {
public:
    virtual ~Carrier() = default;
    virtual void start(TimePoint now) = 0;
    virtual void close(TimePoint now) = 0;
    virtual void tick(TimePoint now) = 0;
    virtual Deadline nextDeadline() const = 0;
    virtual bool sendFrame(ByteView frame) = 0;
    // The same for a frame in a buffer with headroom: a carrier that can puts its header in
    // front in place and hands the datagram to its packet sink, copying nothing.
    virtual bool sendFrame(PacketBuffer& frame) { return sendFrame(frame.view()); }

    virtual bool isUp() const = 0;     // frames flow
    virtual bool isClosed() const = 0; // no more frames will flow
    virtual bool finished() const = 0; // closed, and the peer has acknowledged or is gone
    virtual int error() const = 0;     // why it ended before it came up (dial_error codes)
    virtual bool dropped() const = 0;  // it was up, and the peer ended it or vanished

    // A frame from the peer, with the time it arrived: to the receiver when one is set, else
    // to onFrame.
    std::function<void(TimePoint now, ByteView frame)> onFrame;
    FrameReceiver* frameReceiver = nullptr;

protected:
    void deliverFrame(TimePoint now, ByteView frame) {
        if (frameReceiver)
            frameReceiver->receiveFrame(now, frame);
        else if (onFrame)
            onFrame(now, frame);
    }
};

} // namespace vantor::tunnel
