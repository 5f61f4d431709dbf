#pragma once

// Every file that includes rapidxml includes it through this header, so that all of them see the
// same pool sizes.
//
// The XML tree is the largest thing xmljson holds, several times the input, and it is released
// before the JSON text is written. Blocks of a megabyte are large enough for the C library to map
// each one on its own, so releasing the tree hands its memory back at once instead of leaving it
// spread through the heap between the JSON tree's chunks.
#define RAPIDXML_DYNAMIC_POOL_SIZE (1024 * 1024)
#include <rapidxml/rapidxml.hpp>
