#pragma once

#include <cstddef>
#include <memory>

namespace xmljson {

// Memory for buffers that are filled from their first byte onwards: all of its pages are mapped
// when it is allocated, in one go, instead of being faulted in one at a time as they are first
// touched, which costs more than the writing itself. Throws std::bad_alloc.
void *allocatePopulated(std::size_t size);
void releasePopulated(void *block) noexcept;

// Makes a block from allocatePopulated hold `size` bytes, its contents kept: the system moves its
// pages rather than copying them, so that growing never needs the old and the new size at once.
// The pages added are mapped in one go as well, where the system can. Throws std::bad_alloc, and
// the block is then left as it was.
void *resizePopulated(void *block, std::size_t size);

struct PopulatedDeleter
{
    void operator()(char *block) const noexcept { releasePopulated(block); }
};

using PopulatedBuffer = std::unique_ptr<char[], PopulatedDeleter>;

inline PopulatedBuffer allocatePopulatedBuffer(std::size_t size)
{
    return PopulatedBuffer(static_cast<char *>(allocatePopulated(size)));
}

inline void resizePopulatedBuffer(PopulatedBuffer &buffer, std::size_t size)
{
    char *resized = static_cast<char *>(resizePopulated(buffer.get(), size));
    static_cast<void>(buffer.release());
    buffer.reset(resized);
}

} // namespace xmljson
