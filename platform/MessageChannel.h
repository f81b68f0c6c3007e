#pragma once
// Length-delimited messages over one end of a stream socket pair, shared by
// the plug-in and its UI helper program. A frame is
//   uint32 length (little endian; counts the type and the payload)
//   uint32 type   (little endian)
//   payload bytes
// Sending never blocks: what the socket does not take now waits in an
// outgoing buffer of bounded size and goes out on the next Send or Flush.
// Receiving reads what is there and hands out whole frames. One thread at a
// time (the owner's).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orl::platform {

struct ChannelMessage {
    uint32_t type = 0;
    std::string payload;
};

class MessageChannel {
public:
    // A frame larger than this is a broken peer: the channel closes.
    static constexpr std::size_t kMaxFrameBytes = 64u << 20;
    // Outgoing bytes the peer has not taken yet; beyond it Send refuses.
    static constexpr std::size_t kMaxPendingBytes = 32u << 20;

    MessageChannel() = default;
    // Takes over fd and makes it non-blocking.
    explicit MessageChannel(int fd);
    ~MessageChannel();
    MessageChannel(const MessageChannel&) = delete;
    MessageChannel& operator=(const MessageChannel&) = delete;

    // Makes two connected ends (close-on-exec); false when the system refuses.
    static bool MakePair(int& first, int& second);

    // Closes the current descriptor, then takes over fd (non-blocking).
    void Adopt(int fd);

    int Fd() const { return mFd; }
    bool IsOpen() const { return mFd >= 0; }
    void Close();

    // Queues one frame and writes what the socket takes now. False (nothing
    // queued) when the channel is closed, the frame is too large or the
    // peer has fallen too far behind.
    bool Send(uint32_t type, std::string_view payload);
    // Writes queued bytes; false once the channel is closed.
    bool Flush();
    std::size_t PendingBytes() const { return mOut.size() - mOutSent; }

    // Reads what has arrived and appends every whole frame to out. False
    // when the peer has closed its end, on a read error or a broken frame
    // (the channel is then closed; frames read before are still appended).
    bool Receive(std::vector<ChannelMessage>& out);

    // Waits up to timeoutMs for something to read (for helper programs and
    // tests; the plug-in never waits). True when readable or closed.
    bool WaitReadable(int timeoutMs) const;

private:
    int mFd = -1;
    std::string mOut;
    std::size_t mOutSent = 0;
    std::string mIn;
};

} // namespace orl::platform
