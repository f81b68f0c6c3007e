#pragma once
// The name of the hardware link's MIDI client, which a patchbay shows before
// the link's ports ("Orlune:MKS-80 In"). An instance that knows the track it
// sits on (the host tells it) names its client after it, "Orlune (Bass)", so
// that the links of several instances can be told apart; without one it is
// "Orlune", and JACK numbers further clients of that name ("Orlune-01").
#include <cstddef>
#include <mutex>
#include <string>

namespace orl {

// The client's name for a label (a track's name; empty: none): the label is
// trimmed, its control characters, colons (JACK's separator between client
// and port) and slashes (JACK names files after its clients) become spaces,
// and it is cut to kMaxLinkLabelBytes at a character's start, so that the
// name fits every MIDI system's limit with room for JACK's "-NN".
inline constexpr std::size_t kMaxLinkLabelBytes = 40;
std::string LinkClientName(const std::string& label);

// True for a client name LinkClientName makes, or one JACK made of it by
// appending "-" and digits.
bool IsLinkClientName(const std::string& client);

// The label an instance's link names its client with when the client is
// made. Any thread: the main thread sets it, the port lister's thread reads
// it too.
class LinkClientLabel {
public:
    void set(const std::string& label)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mLabel = label;
    }
    std::string clientName() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return LinkClientName(mLabel);
    }

private:
    mutable std::mutex mMutex;
    std::string mLabel;
};

} // namespace orl
