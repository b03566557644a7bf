// korvel-sim: simulated instruments on pseudo-terminals, until SIGINT or SIGTERM.
//
// Threads: the main thread configures, starts the answering thread and then only waits for a
// signal; the signals are blocked before that thread exists, so only sigwait sees them.
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "simulator.h"

namespace {

// Printed to standard output only for --help; errors go to standard error with a pointer to --help
// instead.
constexpr const char* kUsage = R"USAGE(Usage: korvel-sim [options]

Answers on pseudo-terminals as serial instruments of the catalogue would: the text protocol,
the register protocol (types 71, 73-75), the Tavik meters, the block meter and the clocks.

Options:
  --config FILE        lines and instruments from FILE (format: see demo.sim)
  --map FILE           write the port map (section [Ports], COM1=/dev/pts/N) to FILE;
                       programs that use serlink find the lines with SERLINK_PORTS=FILE
  --line COMn          a line without instruments
  --instrument TEXT    one instrument, written as in the config file without the word
                       "instrument", for example
                         --instrument "COM1 address=1 type=3 value=ramp(20,0.5,0,100)"
  --trace              print every request and its answer to standard error
  --help               this text

Instrument settings (key=value):
  address=N            0..255 (required)
  type=N               catalogue type code (required); tavik40 / tavik18 for the meters
  value=V              value of every reading without its own, where V is a number,
                       const(v), ramp(start,step[,min,max]) or walk(start,step[,min,max[,seed]])
  rN=V                 value of reading N
  statusN=S relayN=D   multichannel meters: status of channel N (0 good), Tavik-18 relay digit
  error=N              answer "$N" instead of data
  silent=yes           never answer         delay=MS        wait before answering
  noise=N              N random bytes before each answer
  badcrc=yes           wrong checksum       wrongaddress=N  answer as address N
  exception=N          register types: exception N   regstatus=N  status low byte N

The program prints the port of every line and runs until SIGINT or SIGTERM.
)USAGE";

// Only what main needs after configuring: the lines and instruments go straight into the Simulator
// while the options are read.
struct Options {
  std::string configFile;
  std::string mapFile;
  bool help = false;
  bool trace = false;
};

// Printable ASCII as it is, every other byte as \xNN (CR as \r).
std::string Visible(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      text += "\\r";
    } else if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    }
  }
  return text;
}

// One fputs per request, so that a request and its answer stay together.
void Trace(const std::string& comName, const std::string& request, const std::string& answer) {
  // Runs on the answering thread; an empty answer means the instrument stayed silent, shown as
  // (silent).
  const std::string text = comName + " <- " + Visible(request) + "\n" + comName + " -> " +
                           (answer.empty() ? std::string("(silent)") : Visible(answer)) + "\n";
  std::fputs(text.c_str(), stderr);
}

// Applies options in the order given, so a later --instrument can add to a line from an earlier
// --config. It stops at the first failure with `error` set. --help returns at once, so options
// after it are not looked at.
bool Configure(int argc, char** argv, korvel::sim::Simulator* sim, Options* options,
               std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options->help = true;
      return true;
    }
    if (arg == "--trace") {
      options->trace = true;
      continue;
    }
    const bool takesValue =
        arg == "--config" || arg == "--map" || arg == "--line" || arg == "--instrument";
    if (!takesValue) {
      *error = "unknown option '" + std::string(arg) + "' (see --help)";
      return false;
    }
    // An option that needs a value given as the last argument, as in "korvel-sim --map".
    if (i + 1 >= argc) {
      *error = std::string(arg) + " needs a value";
      return false;
    }
    const std::string value = argv[++i];
    if (arg == "--config") {
      options->configFile = value;
      if (!sim->LoadConfig(value, error)) return false;
    } else if (arg == "--map") {
      options->mapFile = value;
    } else if (arg == "--line") {
      // Prefixing the keyword lets both options use the config file parser, and `origin` labels
      // their errors. Naming an existing line again is no error.
      if (!sim->ApplyConfigLine("line " + value, "--line", error)) return false;
    } else if (!sim->ApplyConfigLine("instrument " + value, "--instrument", error)) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before Start creates the answering thread, which inherits this mask; so neither signal
  // kills the program, and sigwait below receives it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  korvel::sim::Simulator sim;
  Options options;
  std::string error;
  if (!Configure(argc, argv, &sim, &options, &error)) {
    std::fprintf(stderr, "korvel-sim: %s\n", error.c_str());
    // Exit code 2 for bad options or configuration, 1 for failures at run time.
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Taken once, before the thread starts; the same map serves the printout and the request counts
  // at the end.
  const auto ports = sim.PortMap();
  if (ports.empty()) {
    std::fprintf(stderr,
                 "korvel-sim: nothing to simulate (give --config, --line or --instrument)\n");
    return 2;
  }
  // Written before Start, so the map is in place before the ports are printed.
  if (!options.mapFile.empty() && !sim.WritePortMap(options.mapFile, &error)) {
    std::fprintf(stderr, "korvel-sim: %s\n", error.c_str());
    return 1;
  }
  // The answering thread copies the trace function when it starts, so it must be set before Start.
  if (options.trace) sim.SetTrace(Trace);
  if (!sim.Start(&error)) {
    std::fprintf(stderr, "korvel-sim: %s\n", error.c_str());
    return 1;
  }
  for (const auto& [name, path] : ports) std::printf("%s=%s\n", name.c_str(), path.c_str());
  if (!options.mapFile.empty())
    std::printf("port map: SERLINK_PORTS=%s\n", options.mapFile.c_str());
  // Stdout may be a pipe and fully buffered; without the flush, the port list could stay unseen
  // while the program blocks in sigwait.
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  // Stop joins the answering thread, so the counts printed below no longer change.
  sim.Stop();
  for (const auto& [name, path] : ports) {
    std::printf("%s: %llu requests\n", name.c_str(),
                static_cast<unsigned long long>(sim.RequestCount(name)));
  }
  return 0;
}
