// How the scheduler treats a thread of ours.
#pragma once

namespace platform {

// Marks the calling thread as throughput work (SCHED_BATCH): when its input arrives it waits
// for the running thread's time slice to end instead of taking the CPU from it at once. For
// threads that exchange without pause on many lines, where taking the CPU on every answer
// costs a switch and leaves less of the machine to the rest. Any user may ask it; false when
// the system refuses, and the thread then runs as before.
bool MarkCallingThreadAsBatchWork();

}  // namespace platform
