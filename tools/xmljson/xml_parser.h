#pragma once

// Every file that includes rapidxml includes it through this header, so that all of them see the
// same pool sizes.
#include <rapidxml/rapidxml.hpp>
