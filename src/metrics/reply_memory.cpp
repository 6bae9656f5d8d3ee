// How the process's allocator treats the large buffers of broker replies.
#include "metrics/reply_memory.hpp"

#include <malloc.h>

namespace quillfen::metrics {
namespace {

// Blocks up to this size come from the heap rather than from a mapping of
// their own; far above any reply the broker sends for one page of queues.
constexpr int kLargestHeapBlock = 16 * 1024 * 1024;
// Free memory at the top of a heap is handed back to the system only beyond
// this much.
constexpr int kKeptFreeMemory = 64 * 1024 * 1024;

} // namespace

void keepReplyMemory()
{
    // Setting either value also stops the allocator from adjusting them by
    // itself. A refusal leaves the defaults, which are merely slower.
    ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
    ::mallopt(M_TRIM_THRESHOLD, kKeptFreeMemory);
}

} // namespace quillfen::metrics
