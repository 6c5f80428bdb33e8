// How the heap grows while the threads of a pass allocate. glibc grows a
// thread's heap a few pages at a time, each time changing the protection of
// the next pages, and the kernel follows every such change by flushing the
// address translations of each core the process runs on: two threads of a
// pass then interrupt each other thousands of times per request. Growing by
// a pad of 64 MB makes that a handful of times. The pad is address space
// until it is written; what stays free at the top of a heap once a request
// is done, the panel gives back (malloc_trim after each slow route).
//
// For any thread. Elsewhere than glibc it does nothing.
#ifndef LAUNCHER_SQLITE_READING_HEAP_PADDING_H_
#define LAUNCHER_SQLITE_READING_HEAP_PADDING_H_

namespace launcher {

// Sets the pad, once per process.
void pad_heap_growth();

}  // namespace launcher

#endif  // LAUNCHER_SQLITE_READING_HEAP_PADDING_H_
