#pragma once

namespace bovira {

// Hands the heap's free pages back to the system, in every thread's heap.
// Freeing a large working set (a big answer read and written) leaves much
// of it mapped; this makes the process's resident size shrink again. Takes
// a few milliseconds on a large heap: call it on a worker. Does nothing
// where the C library offers no such call.
void releaseFreedMemory();

} // namespace bovira
