// Instrument command threads: one short-lived thread per command, freeing itself. The
// process keeps count of them so that shutdown (and a test) can wait for the last one and
// cut short the pause of a deleted instrument's answer.
//
// Commands are bounded: an instrument has at most one command at a time, and a port at most
// kMaxCommandsPerPort, so that a burst of writes neither makes threads without end nor keeps
// the port from its polling thread for longer than a few exchanges.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace korvel {

enum class CommandStart {
  kStarted,
  kInstrumentBusy,  // the instrument's previous command has not finished
  kPortBusy,        // the port has kMaxCommandsPerPort commands waiting or running
  kNoThread,        // the system would not start a thread
  kEnding,          // the program is ending
};

class TThreadOPCSingle {
 public:
  static constexpr int kMaxCommandsPerPort = 4;

  // Takes a place for a command of `instrument` (any address naming it) on the port named
  // `portLockName`: kStarted, or why there is none. A place taken must be used by Launch.
  static CommandStart Reserve(const void* instrument, const std::string& portLockName);
  // Runs `job` once on a new thread that ends by itself and gives the place back; kNoThread
  // (the place given back) when no thread could be started.
  static CommandStart Launch(const void* instrument, const std::string& portLockName,
                             std::function<void()> job);
  // A pause inside a job that WaitAll's caller or the end of the program can cut short.
  static void Pause(std::chrono::milliseconds duration);
  // Cuts pauses short and waits until no command thread runs; false on time-out.
  static bool WaitAll(std::chrono::milliseconds timeout);
  static int Running();

  // While the program ends, commands that have not reached the line give up and no new one
  // starts, so that the end is not held up by a queue of commands (window thread).
  static void SetEnding(bool ending);
  static bool Ending();
};

}  // namespace korvel
