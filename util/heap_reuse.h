// How the programs' heap treats large blocks. Packing an article allocates
// and frees buffers of megabytes (a page's text, its wide copy, its parse,
// its output), article after article. By default the C library hands
// blocks of that size out as fresh mappings and unmaps them when freed, so
// every article paid one page fault per 4 KiB it touched again, and on a
// virtual machine a fault costs more than the work done on the page: a
// quarter of the packaging time went on them.
#pragma once

namespace qs::util {

// Keeps blocks below 32 MiB in the heap and freed memory there for reuse,
// up to 128 MiB of it. Larger blocks (an attachment's archive) still get
// mappings of their own and go back at once. Called once, early, by each
// program's main.
void ReuseLargeAllocations();

}  // namespace qs::util
