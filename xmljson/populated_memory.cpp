#include "populated_memory.h"

#include <sys/mman.h>

#include <new>

namespace xmljson {
namespace {

// The mapping's length is kept in front of the block; this much keeps the block aligned for any
// type.
constexpr std::size_t kHeaderBytes = 16;

} // namespace

void *allocatePopulated(std::size_t size)
{
    const std::size_t length = size + kHeaderBytes;
    void *mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (mapping == MAP_FAILED)
        throw std::bad_alloc();
    *static_cast<std::size_t *>(mapping) = length;
    return static_cast<char *>(mapping) + kHeaderBytes;
}

void *resizePopulated(void *block, std::size_t size)
{
    void *mapping = static_cast<char *>(block) - kHeaderBytes;
    const std::size_t length = *static_cast<std::size_t *>(mapping);
    const std::size_t resizedLength = size + kHeaderBytes;
    void *resized = ::mremap(mapping, length, resizedLength, MREMAP_MAYMOVE);
    if (resized == MAP_FAILED)
        throw std::bad_alloc();
    *static_cast<std::size_t *>(resized) = resizedLength;
    // Without it (before Linux 5.14) the added pages are mapped as they are first touched.
    if (resizedLength > length)
        ::madvise(static_cast<char *>(resized) + length, resizedLength - length,
                  MADV_POPULATE_WRITE);
    return static_cast<char *>(resized) + kHeaderBytes;
}

void releasePopulated(void *block) noexcept
{
    if (block == nullptr)
        return;
    void *mapping = static_cast<char *>(block) - kHeaderBytes;
    ::munmap(mapping, *static_cast<std::size_t *>(mapping));
}

} // namespace xmljson
