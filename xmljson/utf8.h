#pragma once

#include <cstddef>

namespace xmljson {

// The first byte in [begin, end) that is not part of a well-formed UTF-8 sequence, or nullptr when
// there is none. Overlong forms, encoded surrogates, code points above 10FFFF and sequences cut
// short by `end` count as malformed, as in RFC 3629. `end` must point at a NUL byte.
const char *findInvalidUtf8(const char *begin, const char *end);

} // namespace xmljson
