#include "simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "catalogue.h"
#include "config.h"
#include "frame_splitter.h"
#include "instrument.h"
#include "platform/ini_file.h"
#include "platform/serial_device.h"

namespace korvel::sim {

// One simulated serial line. The answering thread owns `splitter` and the master's reads and
// writes; `instruments` (and their state) are guarded by `mutex`; `dropped` by the
// simulator's mutex.
struct Simulator::Line {
  std::string comName;
  platform::PtyPair pty;
  int wakeFd = -1;  // eventfd: Stop and DropLine wake the answering thread through it
  std::mutex mutex;
  std::map<uint8_t, std::unique_ptr<Instrument>> instruments;
  std::atomic<uint64_t> requests{0};
  std::atomic<bool> stopping{false};
  std::thread thread;
  Simulator::TraceFunction trace;  // copied before the thread starts, read only by it
  bool dropped = false;
  FrameSplitter splitter;

  ~Line() {
    ClosePtyPair(&pty);
    if (wakeFd >= 0) ::close(wakeFd);
  }
};

namespace {

using Line = Simulator::Line;

bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Waits up to `ms` for a wake-up; true when woken (the line is stopping).
bool WaitForWake(const Line& line, int ms) {
  pollfd wake{line.wakeFd, POLLIN, 0};
  while (true) {
    const int ready = ::poll(&wake, 1, ms);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 || line.stopping.load();
  }
}

// One write per answer, as a real instrument sends it in one go. A line whose far end does
// not read fills up; the rest of the answer is then lost, as on a wire nobody listens to.
void WriteAnswer(const Line& line, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::write(line.pty.master, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return;
    pollfd fds[2] = {{line.pty.master, POLLOUT, 0}, {line.wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, 1000) <= 0 || fds[1].revents != 0) return;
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

void ServeFrames(Line& line) {
  Frame frame;
  while (line.splitter.Next(&frame)) {
    line.requests.fetch_add(1);
    const Reply reply = Answer(line, frame);
    if (line.trace)
      line.trace(line.comName, frame.bytes, reply.silent ? std::string() : reply.bytes);
    if (reply.silent) continue;
    if (reply.delayMs > 0 && WaitForWake(line, reply.delayMs)) return;
    WriteAnswer(line, reply.bytes);
    if (line.stopping.load()) return;
  }
}

// The answering thread of one line: reads whatever arrives and answers each complete request
// at once, without waiting for the line to fall silent.
void RunLine(Line* line) {
  uint8_t buffer[4096];
  while (!line->stopping.load()) {
    pollfd fds[2] = {{line->pty.master, POLLIN, 0}, {line->wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) {
      // Hang-up without data (no opener on the far side): do not spin.
      if (WaitForWake(*line, 20)) return;
      continue;
    }
    const ssize_t n = ::read(line->pty.master, buffer, sizeof buffer);
    if (n > 0) {
      line->splitter.Feed(buffer, static_cast<size_t>(n));
      ServeFrames(*line);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      if (WaitForWake(*line, 20)) return;
    }
  }
}

void StartThread(Line* line, const Simulator::TraceFunction& trace) {
  line->trace = trace;
  line->stopping = false;
  line->thread = std::thread(RunLine, line);
}

void StopThread(Line* line) {
  if (!line->thread.joinable()) return;
  line->stopping = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(line->wakeFd, &one, sizeof one);
  line->thread.join();
  uint64_t drained = 0;
  [[maybe_unused]] const ssize_t m = ::read(line->wakeFd, &drained, sizeof drained);
  line->stopping = false;
}

}  // namespace

Simulator::Simulator() = default;

Simulator::~Simulator() { Stop(); }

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
  line->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (line->wakeFd < 0) {
    Fail(error, std::string("eventfd: ") + std::strerror(errno));
    return nullptr;
  }
  const int flags = ::fcntl(line->pty.master, F_GETFL);
  ::fcntl(line->pty.master, F_SETFL, flags | O_NONBLOCK);
  ::fcntl(line->pty.master, F_SETFD, FD_CLOEXEC);
  ::fcntl(line->pty.slave, F_SETFD, FD_CLOEXEC);
  if (running_) {
    try {
      StartThread(line.get(), trace_);
    } catch (const std::system_error& e) {
      Fail(error, std::string("cannot start the line's thread: ") + e.what());
      return nullptr;
    }
  }
  return lines_.emplace(comName, std::move(line)).first->second.get();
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
  try {
    for (auto& [name, line] : lines_) {
      if (!line->dropped) StartThread(line.get(), trace_);
    }
  } catch (const std::system_error& e) {
    for (auto& [name, line] : lines_) StopThread(line.get());
    return Fail(error, std::string("cannot start the answering threads: ") + e.what());
  }
  running_ = true;
  return true;
}

void Simulator::Stop() {
  std::lock_guard lock(mutex_);
  for (auto& [name, line] : lines_) StopThread(line.get());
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
  StopThread(line);
  ClosePtyPair(&line->pty);
  line->dropped = true;
}

uint64_t Simulator::RequestCount(const std::string& comName) const {
  std::lock_guard lock(mutex_);
  const Line* line = FindLine(comName);
  return line == nullptr ? 0 : line->requests.load();
}

}  // namespace korvel::sim
