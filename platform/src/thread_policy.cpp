#include "platform/thread_policy.h"

#include <pthread.h>
#include <sched.h>

namespace platform {

bool MarkCallingThreadAsBatchWork() {
  sched_param param{};
  param.sched_priority = 0;  // the only priority SCHED_BATCH takes
  return pthread_setschedparam(pthread_self(), SCHED_BATCH, &param) == 0;
}

}  // namespace platform
