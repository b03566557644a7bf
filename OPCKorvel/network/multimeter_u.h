// The multichannel meters that the program reads with requests of its own: Tavik-40
// (type 17), Tavik-18 (type 30) and the block meter (type 46), and their clock setting.
// Polling thread of the meter's port, port lock held.
#pragma once

#include <memory>
#include <string>

#include "clock_u.h"
#include "pass_u.h"
#include "serlink.h"

namespace korvel {

class TDev;
class TreeNode;

void ReadTavikMeter(TreeNode* devNode, PassReport* report);
void ReadBlockMeter(TreeNode* devNode, PassReport* report);
// Command 37 for one block: 0 and the answer data, -20 for an answer from another address,
// the instrument's error number for "$n" (n not 0), or serlink's failure code.
int ReadParameterBlock(SL_Handle handle, const std::string& address, const std::string& block,
                       std::string* data);
// Sets the meter's clock when due (StartCommand, on a command thread of its own).
void SyncInstrumentClock(const std::shared_ptr<TDev>& dev);

// The clock command text for a Tavik meter or the block meter at local time `t`.
std::string ClockCommandText(bool blockMeter, const LocalTime& t);

}  // namespace korvel
