/*
 * Builds the link client's name from a label and recognises such names again; both directions rely
 * on the same base and bracket form, so they must change together.
 */
#include "hardware/LinkClientName.h"

#include <cstddef>

namespace orl {

namespace {

constexpr const char* kBaseName = "Orlune";

bool IsContinuationByte(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

bool AllDigits(const std::string& text, std::size_t from)
{
    if (from >= text.size()) return false;
    for (std::size_t i = from; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

} // namespace

std::string LinkClientName(const std::string& label)
{
    std::string clean;
    for (const char c : label) {
        const auto u = static_cast<unsigned char>(c);
        clean += (u < 0x20 || u == 0x7F || c == ':' || c == '/') ? ' ' : c;
    }
    if (clean.size() > kMaxLinkLabelBytes) {
        // clean[cut] is the first byte dropped, so a two-byte UTF-8 character at 39 and 40 moves
        // the cut back to 39 and goes whole.
        std::size_t cut = kMaxLinkLabelBytes;
        while (cut > 0 && IsContinuationByte(static_cast<unsigned char>(clean[cut]))) --cut;
        clean.resize(cut);
    }
    const std::size_t first = clean.find_first_not_of(' ');
    if (first == std::string::npos) return kBaseName;
    // Trimming follows the cut, which may itself leave a blank at the end.
    clean = clean.substr(first, clean.find_last_not_of(' ') - first + 1);
    return std::string(kBaseName) + " (" + clean + ")";
}

bool IsLinkClientName(const std::string& client)
{
    const std::string base = kBaseName;
    if (client.compare(0, base.size(), base) != 0) return false;
    std::size_t end = client.size();
    // JACK's "-NN" for a further client of the same name.
    const std::size_t dash = client.rfind('-');
    // A dash within the label stays: in "Orlune (A-1)" a bracket follows the digit.
    if (dash != std::string::npos && dash >= base.size() && AllDigits(client, dash + 1)) end = dash;
    if (end == base.size()) return true;
    // At least one byte must stand between the brackets: "Orlune ()" ends at 9 and fails, "Orlune
    // (B)" at 10 passes.
    return client.compare(base.size(), 2, " (") == 0 && end > base.size() + 3 && client[end - 1] == ')';
}

} // namespace orl
