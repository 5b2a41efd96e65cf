#pragma once

#include <cstddef>

namespace bovira::code {

// The program's own code and the read-only data loaded with it, mapped into
// the process at once rather than a page at a time as each part first runs.
//
// A page of code that the process has not run yet is only in the system's
// file cache, and the system may drop such pages (memory reclaim counts them
// as unused while nothing maps them). The first run of an operation, on the
// interface thread, would then wait to read its code back from the disk,
// behind whatever else the disk is writing: hundreds of milliseconds. Pages
// the process maps are kept longer, and are there when first run.

// Maps every page of the file that holds this code (the program, or the
// library when the core is loaded as one): its segments that are not
// writable, each whole. Reads from the disk what is not in memory, so it
// belongs on a worker. Returns the bytes of the segments mapped, 0 where the
// system cannot say where the code lies.
std::size_t mapOwnCode();

// mapOwnCode() on a worker of the global thread pool, once per process: when
// a user's data opens, before the work that runs the most code. Not at the
// program's start: the sign-in page does not need it, and the pages mapped
// count in the memory the program holds.
void mapOwnCodeInBackground();

} // namespace bovira::code
