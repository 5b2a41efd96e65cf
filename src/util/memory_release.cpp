#include "util/memory_release.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace bovira {

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace bovira
