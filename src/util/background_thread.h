#pragma once

namespace bovira::threads {

// How far below the interface thread a worker doing background work runs
// (in nice steps, where the system has them).
inline constexpr int kBackgroundNice = 10;

// Marks the calling worker thread as one whose work can wait: where the
// system schedules threads by their nice value (Linux), the thread runs
// kBackgroundNice steps lower, so that on a processor it shares with the
// interface thread it takes the time that thread leaves. It still runs
// whenever a processor is free. Done once per thread; later calls are free.
// For threads of pools that do only such work: the step cannot be taken
// back without privileges.
void runInBackground();

// The nice value of the calling thread, or 0 where there is none.
int currentNice();

} // namespace bovira::threads
