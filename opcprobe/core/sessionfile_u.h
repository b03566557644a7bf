// Session files ("*.opc"): the stored state of a session as text, in the manner of a streamed
// component, so that a person can read and mend it:
//
//   object OPCServer: TdOPCServer
//     ServerName = 'OPCKorvel.TOPCVarnexServer.2'
//     ComputerName = ''
//     Active = False
//     object GroupDefault: TdOPCGroupSettings
//       Name = ''
//       UpdateRate = 1000
//       ...
//     end
//     object Group1: TdOPCGroup
//       Name = 'Group 1'
//       ...
//       object Item1: TdOPCItem
//         ItemId = 'ns=1;s=COM1.x'
//         AccessPath = ''
//         Active = True
//       end
//     end
//   end
//
// Texts are UTF-8 in single quotes, a quote doubled; control characters are written outside
// the quotes as #NN, so that every session is one text line per property. A file whose first
// 299 bytes lack "tdopcserver" (in any letter case) is not a session.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "session_u.h"

namespace opcprobe {

inline constexpr const char* kWrongFileFormat = "wrong fileformat";
inline constexpr size_t kSignatureWindow = 299;
inline constexpr size_t kMaxSessionFileSize = 64u << 20;

std::string SessionText(const TOPCSession& session);

// Fills `session` from the text only when the whole text is a valid session; otherwise
// `session` stays as it was and `error` begins with "wrong fileformat", followed by the
// line and what is wrong in it when the signature was found.
bool ParseSessionText(std::string_view text, TOPCSession& session, std::string* error);

// The file is replaced atomically. False, with the reason, when it could not be written.
bool SaveSessionFile(const std::filesystem::path& file, const TOPCSession& session, std::string* error);
bool LoadSessionFile(const std::filesystem::path& file, TOPCSession& session, std::string* error);

}  // namespace opcprobe
