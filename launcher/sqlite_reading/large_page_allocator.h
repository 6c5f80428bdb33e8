// An allocator that puts tables of 2 MB and more on large pages where the
// system lends them (Linux's transparent huge pages). A table reached at
// random on every row, as the scan's viewer tables are, otherwise misses the
// processor's cache of page translations on nearly every reach.
//
// Stateless; any thread.
#ifndef LAUNCHER_SQLITE_READING_LARGE_PAGE_ALLOCATOR_H_
#define LAUNCHER_SQLITE_READING_LARGE_PAGE_ALLOCATOR_H_

#include <cstddef>
#include <cstdlib>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace launcher {

template <typename T>
struct LargePageAllocator {
  using value_type = T;
  static constexpr std::size_t kLargePage = std::size_t{2} << 20;

  LargePageAllocator() = default;
  template <typename U>
  LargePageAllocator(const LargePageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
#ifdef __linux__
    if (bytes >= kLargePage) {
      const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
      void* memory = std::aligned_alloc(kLargePage, rounded);
      if (memory == nullptr) throw std::bad_alloc();
      madvise(memory, rounded, MADV_HUGEPAGE);  // advice only: may be refused
      return static_cast<T*>(memory);
    }
#endif
    return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
  }
  void deallocate(T* pointer, [[maybe_unused]] std::size_t n) {
#ifdef __linux__
    if (n * sizeof(T) >= kLargePage) {
      std::free(pointer);
      return;
    }
#endif
    ::operator delete(pointer, std::align_val_t{alignof(T)});
  }

  template <typename U>
  bool operator==(const LargePageAllocator<U>&) const {
    return true;
  }
};

}  // namespace launcher

#endif  // LAUNCHER_SQLITE_READING_LARGE_PAGE_ALLOCATOR_H_
