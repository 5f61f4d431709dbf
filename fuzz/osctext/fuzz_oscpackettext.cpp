#include "osc/oscdecoder.h"
#include "osc/oscpackettext.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

// Besides memory errors, the fuzzer checks the reader's contract: a refusal names a column
// inside the text (or just after it) and a reason and gives no bytes; a text that reads gives a
// packet the decoder takes whole, and the packet printed and read again gives the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const OscTextParseResult read = parseOscPacketText(text);
    if (!read.ok()) {
        check(read.packet.isEmpty() && read.column >= 1 && read.column <= text.size() + 1);
        return 0;
    }
    check(read.column == 0 && !read.packet.isEmpty());
    check(decodeOscPacket(read.packet).isWellFormed());
    const OscTextParseResult again = parseOscPacketText(oscPacketText(read.packet));
    check(again.ok() && again.packet == read.packet);
    return 0;
}
