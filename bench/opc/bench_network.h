// The benchmarks' plant: a project of simulated lines and the simulator's configuration for
// it, shared by the program benchmarks and the window benchmark.
#pragma once

#include <string>
#include <vector>

namespace korvel_bench {

// A project of `lines` ports, `instruments` type-3 instruments per port (addresses 1, 2, ...)
// and `channels` channels per instrument (reading numbers 0, 1, ...), all checked, with one
// period.
struct Network {
  std::string project;                // the file's text, UTF-8
  std::vector<std::string> itemIds;   // every channel's item ID
};

inline Network MakeNetwork(int lines, int instruments, int channels, int period) {
  Network net;
  int n = 0;
  auto node = [&](int level, const std::string& record) {
    net.project += std::to_string(level) + "Item" + std::to_string(n) + "=" + record + "\r\n";
    net.project += std::to_string(level) + "Item" + std::to_string(n) + "Expanded=0\r\n";
    ++n;
  };
  net.project = "[Net Configuration]\r\n";
  node(0, "|Стенд|127.0.0.1|255.255.255.255|1|");
  for (int l = 1; l <= lines; ++l) {
    const std::string port = "COM" + std::to_string(l);
    node(1, "|" + port + "|9600|0|10|1|");
    for (int a = 1; a <= instruments; ++a) {
      const std::string dev = "П" + std::to_string(a);
      node(2, "|" + port + "|9600|" + dev + "|3|" + std::to_string(a) + "|0|1|");
      for (int c = 0; c < channels; ++c) {
        const std::string chan = "К" + std::to_string(c);
        node(3, "|" + port + "|9600|" + dev + "|3|" + std::to_string(a) + "|" + chan + "|" +
                    std::to_string(c) + "|1|" + std::to_string(period) + "|0|");
        net.itemIds.push_back("ns=1;s=" + port + "." + dev + "[" + std::to_string(a) + "]." + chan);
      }
    }
  }
  return net;
}

// The simulator's lines for MakeNetwork's project: type-3 instruments whose readings ramp,
// so that every poll answers a new value.
inline std::string RampConfig(const std::string& title, int lines, int instruments) {
  std::string text = "# " + title + "\n";
  for (int l = 1; l <= lines; ++l) {
    text += "line COM" + std::to_string(l) + "\n";
    for (int a = 1; a <= instruments; ++a) {
      text += "instrument COM" + std::to_string(l) + " address=" + std::to_string(a) +
              " type=3 value=ramp(" + std::to_string(a) + ",1,0,1000)\n";
    }
  }
  return text;
}

}  // namespace korvel_bench
