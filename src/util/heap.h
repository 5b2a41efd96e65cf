#pragma once

#include <chrono>
#include <functional>

namespace bovira::heap {

// The memory that large transient work (the pull of a farm: its answer, the
// rows read from it, the lists read again after it) leaves free goes back to
// the system, without a pause on the interface thread.

// How long the process stays quiet after the last request before the heap
// is trimmed.
inline constexpr std::chrono::milliseconds kTrimQuiet{1500};

// The C library's bound for mapping a block on its own is left to move as
// it does: it rises to the largest block freed so far, so that a pull takes
// its large blocks (its answer as read, the reply's buffers) from the pages
// the pull before it left free. Fixed low, it would map every such block
// afresh at every pull and fault each of its pages in again, a cost that
// grows with the herd. What stays free goes back with the trim below.
//
// The trim gives back the free blocks of every heap, but of the free space
// at a heap's top only the main heap's; another thread's heap gives its top
// back only when a free reaches it and the top is past a bound that rises
// with the largest block freed (twice it). The network thread reads each
// answer into buffers that grow a few MB at a time, and its own heap would
// keep for good what the pulls left at its top. So every thread allocates
// from the one main heap: configure() asks for that, once at the start,
// before any other thread runs (nothing where the C library has no such
// setting).
void configure();

// Asks for the heap's free pages to be given back once the process has
// been quiet for kTrimQuiet after the last request (on the installed timer
// source): on a worker, so that the interface thread goes on meanwhile.
// Called from the thread that owns the event loop.
void trimWhenQuiet();

// Whether a trim is asked for or running.
bool trimPending();

// What a trim does (the C library's trim where there is one), for tests;
// an empty function restores it.
void setTrimAction(std::function<void()> action);

} // namespace bovira::heap
