/*
 * Carries typed messages over a non-blocking stream socket. Send appends a frame to mOut and Flush
 * writes the part from mOutSent on. Receive gathers bytes in mIn, cuts whole frames from its front
 * and then flushes, so an owner that only receives still drains its queue. A failed write, a
 * broken frame or the end of the stream leads to Close, which drops the descriptor and both
 * buffers.
 */
#include "platform/MessageChannel.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orl::platform {

namespace {

void PutU32(std::string& out, uint32_t v)
{
    const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
    out.append(bytes, 4);
}

uint32_t GetU32(const char* p)
{
    // Read as unsigned: a plain char of 0xFF may be negative and would then set all the higher
    // bits when widened.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}

} // namespace

MessageChannel::MessageChannel(int fd)
{
    Adopt(fd);
}

void MessageChannel::Adopt(int fd)
{
    // Close also empties the buffers, so half a frame from the old socket is never joined to bytes
    // of the new one.
    Close();
    mFd = fd;
    if (mFd >= 0) {
        const int flags = ::fcntl(mFd, F_GETFL);
        ::fcntl(mFd, F_SETFL, flags | O_NONBLOCK);
    }
}

MessageChannel::~MessageChannel()
{
    Close();
}

bool MessageChannel::MakePair(int& first, int& second)
{
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    first = fds[0];
    second = fds[1];
    return true;
}

void MessageChannel::Close()
{
    if (mFd >= 0)
        ::close(mFd);
    mFd = -1;
    mOut.clear();
    mOutSent = 0;
    mIn.clear();
}

bool MessageChannel::Send(uint32_t type, std::string_view payload)
{
    // A 10-byte payload gives a length of 14 (with the type) and 18 queued bytes (with the length
    // word too).
    if (mFd < 0 || payload.size() + 4 > kMaxFrameBytes || PendingBytes() + payload.size() + 8 > kMaxPendingBytes)
        return false;
    PutU32(mOut, static_cast<uint32_t>(payload.size() + 4));
    PutU32(mOut, type);
    mOut.append(payload);
    return Flush();
}

bool MessageChannel::Flush()
{
    if (mFd < 0)
        return false;
    while (mOutSent < mOut.size()) {
        // MSG_NOSIGNAL: a helper that went away must not raise SIGPIPE in a host.
        const ssize_t n = ::send(mFd, mOut.data() + mOutSent, mOut.size() - mOutSent, MSG_NOSIGNAL);
        if (n > 0) {
            mOutSent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        Close();
        return false;
    }
    if (mOutSent == mOut.size()) {
        mOut.clear();
        mOutSent = 0;
    } else if (mOutSent > (1u << 20)) {
        // Waits for more than 1 MiB of sent bytes, because each erase moves the rest to the front.
        mOut.erase(0, mOutSent);
        mOutSent = 0;
    }
    return true;
}

bool MessageChannel::Receive(std::vector<ChannelMessage>& out)
{
    if (mFd < 0)
        return false;
    bool open = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(mFd, buffer, sizeof(buffer), 0);
        if (n > 0) {
            mIn.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        open = false; // end of stream or error
        break;
    }
    std::size_t pos = 0;
    while (mIn.size() - pos >= 8) {
        const uint32_t length = GetU32(mIn.data() + pos);
        // Below 4 the type would not fit, and length - 4 would wrap round to a huge count.
        if (length < 4 || length > kMaxFrameBytes) {
            open = false;
            break;
        }
        // The frame is not whole yet: its bytes stay in mIn for the next call.
        if (mIn.size() - pos - 4 < length)
            break;
        ChannelMessage msg;
        msg.type = GetU32(mIn.data() + pos + 4);
        msg.payload.assign(mIn.data() + pos + 8, length - 4);
        out.push_back(std::move(msg));
        pos += 4 + length;
    }
    mIn.erase(0, pos);
    // Acted on only after the parsing, since Close clears mIn.
    if (!open) {
        Close();
        return false;
    }
    // Flush may close the channel itself, so mFd is tested again.
    Flush();
    return mFd >= 0;
}

bool MessageChannel::WaitReadable(int timeoutMs) const
{
    // Counts as readable so that a waiting caller goes on to Receive, which reports the closure.
    if (mFd < 0)
        return true;
    pollfd p{mFd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

} // namespace orl::platform
