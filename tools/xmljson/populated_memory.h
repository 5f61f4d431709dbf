#pragma once

#include <cstddef>
#include <memory>

namespace xmljson {

// Memory for buffers that are filled from their first byte onwards: all of its pages are mapped
// when it is allocated, in one go, instead of being faulted in one at a time as they are first
// touched, which costs more than the writing itself. Throws std::bad_alloc.
void *allocatePopulated(std::size_t size);
void releasePopulated(void *block) noexcept;

struct PopulatedDeleter
{
    void operator()(char *block) const noexcept { releasePopulated(block); }
};

using PopulatedBuffer = std::unique_ptr<char[], PopulatedDeleter>;

inline PopulatedBuffer allocatePopulatedBuffer(std::size_t size)
{
    return PopulatedBuffer(static_cast<char *>(allocatePopulated(size)));
}

} // namespace xmljson
