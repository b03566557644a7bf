// Instrument command threads: one short-lived thread per command, freeing itself. The
// process keeps count of them so that shutdown (and a test) can wait for the last one and
// cut short the pause of a deleted instrument's answer.
#pragma once

#include <chrono>
#include <functional>

namespace korvel {

class TThreadOPCSingle {
 public:
  // Runs `job` once on a new thread that ends by itself.
  static void Start(std::function<void()> job);
  // A pause inside a job that WaitAll's caller can cut short.
  static void Pause(std::chrono::milliseconds duration);
  // Cuts pauses short and waits until no command thread runs; false on time-out.
  static bool WaitAll(std::chrono::milliseconds timeout);
  static int Running();
};

}  // namespace korvel
