// The simulator's configuration language, one statement per line (documented in demo.sim):
//   line COM2
//   instrument COM1 address=1 type=3 value=ramp(20,0.5,0,100) r1=walk(50,1,0,100,7) error=5
// The same instrument text is accepted on the command line.
#pragma once

#include <string>
#include <string_view>

#include "simulator.h"

namespace korvel::sim {

struct ConfigStatement {
  enum class Kind { kEmpty, kLine, kInstrument };
  Kind kind = Kind::kEmpty;
  std::string comName;
  InstrumentConfig instrument;
};

// False with a message (no origin) when the text is not a valid statement. Blank lines and
// comments ('#' to the end of the line) give kEmpty.
bool ParseStatement(std::string_view text, ConfigStatement* statement, std::string* error);

// "COM" and a number 1..256, as port maps name serial lines.
bool ValidComName(std::string_view name);

// A value: a number, const(v), ramp(start,step[,min,max]) or walk(start,step[,min,max[,seed]]).
bool ParseValueSpec(std::string_view text, ValueSpec* setting, std::string* error);

}  // namespace korvel::sim
