#pragma once
// Counts the calls of operator new, per thread, in a benchmark program that links
// alloc_count.cc (which replaces the global operator new and delete for the whole program; only
// benchmarks link it). A hot path that allocates nothing leaves the count of the thread it runs
// on where it was.

#include <cstdint>

namespace bench {

// operator new calls made so far by the calling thread.
uint64_t threadAllocations();
// operator new calls made so far by every thread of the program: for a path that crosses
// threads the bench cannot run code on (a library's own thread), measured while nothing else
// runs.
uint64_t processAllocations();

}  // namespace bench
