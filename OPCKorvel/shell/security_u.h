// The security settings file "security.ini" beside the settings file: which security policies
// and modes the OPC server offers, whether anonymous sessions are admitted and may send
// commands, and the address it listens on. Read once at start-up by the main thread; written
// with its defaults when missing, so that the operator finds the keys to edit.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "opcua/server.h"

namespace korvel {

inline constexpr const char* kSecurityFileName = "security.ini";
inline constexpr const char* kSecuritySection = "Security";

// A name the key Policies lists ("Basic256Sha256-SignAndEncrypt") and what it offers.
struct SecurityEndpointName {
  const char* name;
  const char* policyUri;
  opcua::MessageSecurityMode mode;
};
// Every name, in the order the endpoints are offered by default.
const std::vector<SecurityEndpointName>& SecurityEndpointNames();

struct SecuritySettings {
  std::vector<opcua::EndpointSecurity> endpoints;  // every name by default
  bool allowAnonymous = true;
  bool anonymousCommands = false;  // anonymous sessions may write even when users exist
  std::string listenAddress = "0.0.0.0";
};

std::filesystem::path SecurityFile(const std::filesystem::path& programFolder);

// The settings of `file`; a missing file or key gives its default. Names Policies does not
// know are left out, each with a line in `problems` for the log. False, with `error`, when the
// file cannot be read, or when Policies names nothing that can be offered (a server nobody may
// reach is not what the operator meant).
bool LoadSecuritySettings(const std::filesystem::path& file, SecuritySettings& settings,
                          std::vector<std::string>* problems, std::string* error);

// Writes the file with every key at its default, unless it exists. False, with `error`, when it
// could not be written.
bool WriteDefaultSecurityFile(const std::filesystem::path& file, std::string* error);

}  // namespace korvel
