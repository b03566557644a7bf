#include "simulator.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "catalogue.h"
#include "config.h"
#include "frame_splitter.h"
#include "instrument.h"
#include "platform/ini_file.h"
#include "platform/serial_device.h"

namespace korvel::sim {

// One simulated serial line. The answering thread owns `splitter`, the master's reads and
// writes and the wait of a delayed answer (`paused`, `resumeAt`, `delayed`); `instruments`
// (and their state) are guarded by `mutex`; `dropped` by the simulator's mutex.
struct Simulator::Line {
  std::string comName;
  platform::PtyPair pty;
  std::mutex mutex;
  std::map<uint8_t, std::unique_ptr<Instrument>> instruments;
  std::atomic<uint64_t> requests{0};
  bool dropped = false;
  FrameSplitter splitter;
  // Not read while paused: an answer waits out its delay (kept in `delayed`), or the far end
  // has hung up and the line is looked at again later.
  bool paused = false;
  std::chrono::steady_clock::time_point resumeAt;
  std::optional<std::string> delayed;
  bool watched = false;  // in the answering thread's poll set

  ~Line() { ClosePtyPair(&pty); }
};

namespace {

using Line = Simulator::Line;
using SteadyClock = std::chrono::steady_clock;

// A master whose slave nobody holds open reports a hang-up at every wait; it is looked at
// again this much later instead of spinning.
constexpr auto kHangUpPause = std::chrono::milliseconds(20);

bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// One write per answer, as a real instrument sends it in one go. A line whose far end does
// not read fills up; what does not fit is lost, as on a wire nobody listens to (waiting for
// room would hold every other line).
void WriteAnswer(const Line& line, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::write(line.pty.master, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

Reply Answer(Line& line, const Frame& frame) {
  std::lock_guard lock(line.mutex);
  if (frame.kind == FrameKind::kBadRegister) return {};  // instruments ignore broken requests
  int address = -1;
  TextRequest text;
  if (frame.kind == FrameKind::kText) {
    text = ParseTextRequest(frame.bytes);
    if (!text.checksumOk) return {};
    address = text.address;
  } else {
    address = static_cast<uint8_t>(frame.bytes[0]);
  }
  const auto found = line.instruments.find(static_cast<uint8_t>(address));
  if (address < 0 || found == line.instruments.end()) return {};  // nobody there
  return frame.kind == FrameKind::kText ? found->second->AnswerText(text)
                                        : found->second->AnswerRegister(frame.bytes);
}

// Answers each complete request at once, without waiting for the line to fall silent, until
// none is left or an answer has to wait out its delay (the requests after it wait too).
void ServeFrames(Line& line, const Simulator::TraceFunction& trace) {
  Frame frame;
  while (!line.paused && line.splitter.Next(&frame)) {
    line.requests.fetch_add(1);
    const Reply reply = Answer(line, frame);
    if (trace) trace(line.comName, frame.bytes, reply.silent ? std::string() : reply.bytes);
    if (reply.silent) continue;
    if (reply.delayMs > 0) {
      line.paused = true;
      line.resumeAt = SteadyClock::now() + std::chrono::milliseconds(reply.delayMs);
      line.delayed = reply.bytes;
      return;
    }
    WriteAnswer(line, reply.bytes);
  }
}

// Reads what arrived on the line's master. False when the far end has hung up.
bool ReadLine(Line& line, const Simulator::TraceFunction& trace) {
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(line.pty.master, buffer, sizeof buffer);
    if (n > 0) {
      line.splitter.Feed(buffer, static_cast<size_t>(n));
      ServeFrames(line, trace);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// A paused line leaves the poll set: a hang-up would be reported even with no interest in it.
void Watch(int epollFd, Line& line) {
  if (line.paused) {
    if (line.watched) ::epoll_ctl(epollFd, EPOLL_CTL_DEL, line.pty.master, nullptr);
    line.watched = false;
    return;
  }
  if (line.watched) return;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = &line;
  line.watched = ::epoll_ctl(epollFd, EPOLL_CTL_ADD, line.pty.master, &event) == 0;
}

// Milliseconds until the first paused line resumes; -1 when none is paused.
int NextResume(const std::vector<Line*>& lines, SteadyClock::time_point now) {
  int wait = -1;
  for (const Line* line : lines) {
    if (!line->paused) continue;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(line->resumeAt - now).count();
    const int ms = static_cast<int>(std::max<int64_t>(0, left));
    if (wait < 0 || ms < wait) wait = ms;
  }
  return wait;
}

void ResumeDue(int epollFd, const std::vector<Line*>& lines, const Simulator::TraceFunction& trace) {
  const auto now = SteadyClock::now();
  for (Line* line : lines) {
    if (!line->paused || line->resumeAt > now) continue;
    line->paused = false;
    if (line->delayed) {
      WriteAnswer(*line, *line->delayed);
      line->delayed.reset();
      ServeFrames(*line, trace);  // requests that came meanwhile
    }
    Watch(epollFd, *line);
  }
}

}  // namespace

// The answering thread: one for every line, so that tens of busy lines cost no switch between
// threads per request (the simulator shares the machine with the program it answers).
void Simulator::Serve(std::vector<Line*> lines, TraceFunction trace) {
  const int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd < 0) return;
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.ptr = nullptr;
  ::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd_, &wake);
  for (Line* line : lines) {
    line->watched = false;
    Watch(epollFd, *line);
  }
  epoll_event events[64];
  for (;;) {
    const int n = ::epoll_wait(epollFd, events, 64, NextResume(lines, SteadyClock::now()));
    if (n < 0 && errno != EINTR) break;
    bool stop = false;
    for (int i = 0; i < n; ++i) {
      Line* line = static_cast<Line*>(events[i].data.ptr);
      if (line == nullptr) {
        stop = true;
        continue;
      }
      if (!ReadLine(*line, trace)) {
        line->paused = true;
        line->resumeAt = SteadyClock::now() + kHangUpPause;
      }
      Watch(epollFd, *line);
    }
    if (stop) break;
    ResumeDue(epollFd, lines, trace);
  }
  ::close(epollFd);
}

// With mutex_ held.
void Simulator::StartThread() {
  std::vector<Line*> lines;
  for (auto& [name, line] : lines_) {
    if (!line->dropped) lines.push_back(line.get());
  }
  thread_ = std::thread(&Simulator::Serve, this, std::move(lines), trace_);
}

// With mutex_ held. A delayed answer stays with its line for the next start.
void Simulator::StopThread() {
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  uint64_t drained = 0;
  [[maybe_unused]] const ssize_t m = ::read(wakeFd_, &drained, sizeof drained);
}

Simulator::Simulator() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Simulator::~Simulator() {
  Stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

Simulator::Line* Simulator::FindLine(const std::string& comName) const {
  const auto found = lines_.find(comName);
  return found == lines_.end() ? nullptr : found->second.get();
}

bool Simulator::AddLine(const std::string& comName, std::string* error) {
  std::lock_guard lock(mutex_);
  if (FindLine(comName) != nullptr) return Fail(error, comName + " is already simulated");
  return AddLineLocked(comName, error) != nullptr;
}

Simulator::Line* Simulator::AddLineLocked(const std::string& comName, std::string* error) {
  if (!ValidComName(comName)) {
    Fail(error, "'" + comName + "' is not a port name COM1 to COM256");
    return nullptr;
  }
  auto line = std::make_unique<Line>();
  line->comName = comName;
  if (!platform::OpenPtyPair(&line->pty, error)) return nullptr;
  const int flags = ::fcntl(line->pty.master, F_GETFL);
  ::fcntl(line->pty.master, F_SETFL, flags | O_NONBLOCK);
  ::fcntl(line->pty.master, F_SETFD, FD_CLOEXEC);
  ::fcntl(line->pty.slave, F_SETFD, FD_CLOEXEC);
  Line* added = lines_.emplace(comName, std::move(line)).first->second.get();
  if (running_) {
    // The answering thread takes its lines when it starts.
    StopThread();
    try {
      StartThread();
    } catch (const std::system_error& e) {
      running_ = false;
      Fail(error, std::string("cannot start the answering thread: ") + e.what());
      return nullptr;
    }
  }
  return added;
}

// A line that does not exist yet is made for the instrument.
bool Simulator::AddInstrument(const std::string& comName, const InstrumentConfig& config,
                              std::string* error) {
  const serlink::TDeviceInfo* info = serlink::FindDeviceByType(config.type);
  if (info == nullptr) {
    return Fail(error,
                "type " + std::to_string(config.type) + " is not in the instrument catalogue");
  }
  std::lock_guard lock(mutex_);
  Line* line = FindLine(comName);
  if (line == nullptr && (line = AddLineLocked(comName, error)) == nullptr) return false;
  if (line->dropped) return Fail(error, comName + " has been dropped");
  std::lock_guard lineLock(line->mutex);
  if (line->instruments.count(config.address) != 0) {
    return Fail(
        error, comName + " already has an instrument at address " + std::to_string(config.address));
  }
  line->instruments.emplace(config.address, std::make_unique<Instrument>(config, *info));
  return true;
}

bool Simulator::ApplyConfigLine(const std::string& text, const std::string& origin,
                                std::string* error) {
  ConfigStatement statement;
  std::string why;
  if (!ParseStatement(text, &statement, &why)) return Fail(error, origin + ": " + why);
  switch (statement.kind) {
    case ConfigStatement::Kind::kEmpty:
      return true;
    case ConfigStatement::Kind::kLine: {
      std::lock_guard lock(mutex_);
      if (FindLine(statement.comName) != nullptr) return true;  // named again: the same line
      if (AddLineLocked(statement.comName, &why) == nullptr)
        return Fail(error, origin + ": " + why);
      return true;
    }
    case ConfigStatement::Kind::kInstrument:
      if (!AddInstrument(statement.comName, statement.instrument, &why)) {
        return Fail(error, origin + ": " + why);
      }
      return true;
  }
  return true;
}

bool Simulator::LoadConfig(const std::filesystem::path& file, std::string* error) {
  std::ifstream in(file);
  if (!in) return Fail(error, "cannot read " + file.string() + ": " + std::strerror(errno));
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    if (!ApplyConfigLine(text, file.string() + ":" + std::to_string(number), error)) return false;
  }
  if (in.bad()) return Fail(error, "cannot read " + file.string());
  return true;
}

std::map<std::string, std::string> Simulator::PortMap() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::string> map;
  for (const auto& [name, line] : lines_) {
    if (!line->dropped) map.emplace(name, line->pty.slavePath);
  }
  return map;
}

// The [Ports] section is rewritten whole: an entry left from an earlier run would point at a
// pseudo-terminal that another program may own by now. Other sections are kept.
bool Simulator::WritePortMap(const std::filesystem::path& file, std::string* error) const {
  platform::IniFile ini(file);
  if (!ini.Load(error)) return false;
  ini.EraseSection("Ports");
  for (const auto& [name, path] : PortMap()) {
    if (!ini.WriteString("Ports", name, path))
      return Fail(error, "cannot write " + name + " to the port map");
  }
  return ini.Save(error);
}

std::string Simulator::DevicePath(const std::string& comName) const {
  std::lock_guard lock(mutex_);
  const Line* line = FindLine(comName);
  return line == nullptr ? std::string() : line->pty.slavePath;
}

void Simulator::SetTrace(TraceFunction trace) {
  std::lock_guard lock(mutex_);
  trace_ = std::move(trace);
}

bool Simulator::Start(std::string* error) {
  std::lock_guard lock(mutex_);
  if (running_) return true;
  if (wakeFd_ < 0) return Fail(error, std::string("eventfd: ") + std::strerror(errno));
  try {
    StartThread();
  } catch (const std::system_error& e) {
    return Fail(error, std::string("cannot start the answering thread: ") + e.what());
  }
  running_ = true;
  return true;
}

void Simulator::Stop() {
  std::lock_guard lock(mutex_);
  StopThread();
  running_ = false;
}

void Simulator::SetValue(const std::string& comName, uint8_t address, int reading,
                         const ValueSpec& value) {
  std::lock_guard lock(mutex_);
  Line* line = FindLine(comName);
  if (line == nullptr) return;
  std::lock_guard lineLock(line->mutex);
  const auto found = line->instruments.find(address);
  if (found != line->instruments.end()) found->second->SetValue(reading, value);
}

void Simulator::SetFaults(const std::string& comName, uint8_t address, const Faults& faults) {
  std::lock_guard lock(mutex_);
  Line* line = FindLine(comName);
  if (line == nullptr) return;
  std::lock_guard lineLock(line->mutex);
  const auto found = line->instruments.find(address);
  if (found != line->instruments.end()) found->second->SetFaults(faults);
}

ClockSetting Simulator::Clock(const std::string& comName, uint8_t address) const {
  std::lock_guard lock(mutex_);
  Line* line = FindLine(comName);
  if (line == nullptr) return {};
  std::lock_guard lineLock(line->mutex);
  const auto found = line->instruments.find(address);
  return found == line->instruments.end() ? ClockSetting{} : found->second->Clock();
}

void Simulator::DropLine(const std::string& comName) {
  std::lock_guard lock(mutex_);
  Line* line = FindLine(comName);
  if (line == nullptr || line->dropped) return;
  const bool running = thread_.joinable();
  StopThread();
  ClosePtyPair(&line->pty);
  line->dropped = true;
  if (!running) return;
  try {
    StartThread();
  } catch (const std::system_error&) {
    running_ = false;  // no thread to answer: every line falls silent, as after Stop
  }
}

uint64_t Simulator::RequestCount(const std::string& comName) const {
  std::lock_guard lock(mutex_);
  const Line* line = FindLine(comName);
  return line == nullptr ? 0 : line->requests.load();
}

}  // namespace korvel::sim
