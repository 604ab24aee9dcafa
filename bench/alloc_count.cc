// The global allocation functions, counted per thread (alloc_count.h). Every form of operator
// new goes through counted(); the deletes hand the memory back as the standard ones do.
#include "bench/alloc_count.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialised, so the first allocation of a new thread finds it at zero; a plain
// increment is enough because each thread touches its own copy.
thread_local uint64_t allocations = 0;
std::atomic<uint64_t> everyThread{0};

// Counts the request before trying it, so a failed one counts too; failure comes back as null for
// the caller to handle.
void* counted(std::size_t size, std::size_t align) {
  ++allocations;
  everyThread.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which orThrow() would take for exhausted memory.
  if (size == 0) size = 1;
  // aligned_alloc gets a size rounded up to a multiple of the alignment: 100 bytes at 64 become
  // 163 / 64 * 64 = 128.
  void* p = align <= alignof(std::max_align_t) ? std::malloc(size)
                                                : std::aligned_alloc(align, (size + align - 1) / align * align);
  return p;
}

// Only the throwing forms pass through here; the nothrow ones return the null of counted() as it
// is.
void* orThrow(void* p) {
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

// Two readings can be subtracted only when both were taken on the same thread.
uint64_t bench::threadAllocations() { return allocations; }
uint64_t bench::processAllocations() { return everyThread.load(std::memory_order_relaxed); }

void* operator new(std::size_t n) { return orThrow(counted(n, alignof(std::max_align_t))); }
void* operator new[](std::size_t n) { return orThrow(counted(n, alignof(std::max_align_t))); }
void* operator new(std::size_t n, std::align_val_t a) { return orThrow(counted(n, std::size_t(a))); }
void* operator new[](std::size_t n, std::align_val_t a) { return orThrow(counted(n, std::size_t(a))); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n, alignof(std::max_align_t)); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n, alignof(std::max_align_t)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted(n, std::size_t(a));
}

// free() accepts memory from malloc and aligned_alloc alike, so the forms below can ignore size
// and alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
// A nothrow new expression calls this form when the constructor throws.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
