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

// Large blocks (from 128 KiB) are always mapped on their own, so that they
// go back to the system as soon as they are freed. The C library otherwise
// raises that bound up to the largest block freed so far, and from then on
// keeps blocks of a large answer in its heap. Once per process; later calls
// do nothing.
void keepLargeBlocksMapped();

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
