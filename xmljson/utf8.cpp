#include "utf8.h"

#include <cstdint>
#include <cstring>

namespace xmljson {
namespace {

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed sequence starting at `p`, or 0. The text ends with a NUL byte,
// which is never a continuation byte, so a sequence cut short there is malformed without reading
// past it.
std::size_t sequenceLength(const unsigned char *p)
{
    const unsigned char lead = p[0];
    if (lead >= 0xC2 && lead <= 0xDF)
        return isContinuation(p[1]) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // E0 would be overlong below A0, ED would encode a surrogate from A0 up.
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return p[1] >= low && p[1] <= high && isContinuation(p[2]) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 would be overlong below 90, F4 would go beyond 10FFFF from 90 up.
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= low && p[1] <= high && isContinuation(p[2]) && isContinuation(p[3]) ? 4 : 0;
    }
    return 0;
}

// Eight bytes at a time while they are all ASCII, which is most of any document.
const unsigned char *skipAscii(const unsigned char *p, const unsigned char *end)
{
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    for (std::uint64_t word; end - p >= 8; p += sizeof word) {
        std::memcpy(&word, p, sizeof word);
        if ((word & kHighBits) != 0)
            break;
    }
    while (p != end && *p < 0x80)
        ++p;
    return p;
}

} // namespace

const char *findInvalidUtf8(const char *begin, const char *end)
{
    const auto *p = reinterpret_cast<const unsigned char *>(begin);
    const auto *last = reinterpret_cast<const unsigned char *>(end);
    for (;;) {
        p = skipAscii(p, last);
        if (p == last)
            return nullptr;
        const std::size_t length = sequenceLength(p);
        if (length == 0)
            return reinterpret_cast<const char *>(p);
        p += length;
    }
}

} // namespace xmljson
