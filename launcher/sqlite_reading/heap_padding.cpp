#include "launcher/sqlite_reading/heap_padding.h"

// Any header of the C library tells whether it is glibc.
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace launcher {

void pad_heap_growth() {
#ifdef __GLIBC__
  static const int once = mallopt(M_TOP_PAD, 64 * 1024 * 1024);
  (void)once;
#endif
}

}  // namespace launcher
