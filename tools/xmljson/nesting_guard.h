#pragma once

#include <cstddef>

namespace xmljson {

// rapidxml and the conversion both recurse once per level of element nesting, so a deep enough
// document would overflow the stack. This walks the markup the way rapidxml (parse flags 0) will,
// without recursing, and returns the name of the first element nested deeper than `maxDepth`
// (a root element is at depth 1), or nullptr when there is none. The walk ends where rapidxml
// would stop with an error; errors inside texts and attribute values (bad character references)
// are not looked for, which can only make the walk go further than the parser.
const char *findElementDeeperThan(const char *text, std::size_t maxDepth);

} // namespace xmljson
