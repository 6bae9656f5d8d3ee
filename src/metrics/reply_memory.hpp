// How the process's allocator treats the large buffers of broker replies.
#pragma once

namespace quillfen::metrics {

// Lets every scrape reuse the memory of the scrapes before it: a reply body
// (about 140 KB for 100 queues) and its decoded records come from heap pages
// that stay mapped, instead of pages mapped afresh and faulted in byte by byte
// on every scrape and handed back to the system when it ends. Freed memory is
// kept up to a bound, so the process's size settles at what its busiest
// moment needed. Call once at start-up, before any thread is started.
void keepReplyMemory();

} // namespace quillfen::metrics
