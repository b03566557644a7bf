/*
 * Turns the Security section of the security file into SecuritySettings, and writes a commented
 * default file. SecurityEndpointNames is the one table used in both directions. DefaultPolicies
 * joins its names for the default Policies value and for the written file, and ParsePolicies maps
 * each listed name back to a policy URI and mode through the same table. The file's defaults
 * therefore always match what an absent key gives.
 */
#include "security_u.h"

#include <string_view>

#include "opcua/secure_channel.h"
#include "platform/atomic_file.h"
#include "platform/ini_file.h"

namespace korvel {
namespace {

using Mode = opcua::MessageSecurityMode;

// Strips only spaces and tabs at both ends, so "A, B" matches. Any other whitespace left in a name
// makes it unknown.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  // Both sides go through platform::FoldName, so the file's spelling only has to agree with the
  // table's after that folding.
  return platform::FoldName(a) == platform::FoldName(b);
}

// All table names in table order, joined by bare commas ("None,Basic256Sha256-Sign,..."). This is
// the fallback for an absent Policies key, so a missing key offers every endpoint.
std::string DefaultPolicies() {
  std::string list;
  for (const SecurityEndpointName& n : SecurityEndpointNames()) list += (list.empty() ? "" : ",") + std::string(n.name);
  return list;
}

// Parses the Policies list into `endpoints`, unknown or repeated names reported and skipped.
void ParsePolicies(std::string_view list, std::vector<opcua::EndpointSecurity>& endpoints,
                   std::vector<std::string>* problems) {
  endpoints.clear();
  std::vector<std::string_view> seen;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view item = Trim(list.substr(0, comma));
    // The last item has no comma after it, so the rest of the list becomes empty and ends the
    // loop. "A,,B" and a trailing comma give empty items, which are skipped.
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (item.empty()) continue;
    const SecurityEndpointName* known = nullptr;
    for (const SecurityEndpointName& n : SecurityEndpointNames())
      if (SameName(item, n.name)) known = &n;
    if (!known) {
      if (problems) problems->push_back(std::string(kSecurityFileName) + ": неизвестная политика \"" +
                                        std::string(item) + "\" пропущена");
      continue;
    }
    bool again = false;
    // A name given twice is kept once, at its first place, so no endpoint is offered twice. `seen`
    // holds views of the table's static names.
    for (std::string_view s : seen) again |= s == known->name;
    if (again) continue;
    seen.push_back(known->name);
    endpoints.push_back(opcua::EndpointSecurity{known->policyUri, known->mode});
  }
}

}  // namespace

const std::vector<SecurityEndpointName>& SecurityEndpointNames() {
  static const std::vector<SecurityEndpointName> names = {
      {"None", opcua::kSecurityPolicyNone, Mode::None},
      {"Basic256Sha256-Sign", opcua::kSecurityPolicyBasic256Sha256, Mode::Sign},
      {"Basic256Sha256-SignAndEncrypt", opcua::kSecurityPolicyBasic256Sha256, Mode::SignAndEncrypt},
      {"Aes128_Sha256_RsaOaep-Sign", opcua::kSecurityPolicyAes128Sha256RsaOaep, Mode::Sign},
      {"Aes128_Sha256_RsaOaep-SignAndEncrypt", opcua::kSecurityPolicyAes128Sha256RsaOaep, Mode::SignAndEncrypt},
      {"Aes256_Sha256_RsaPss-Sign", opcua::kSecurityPolicyAes256Sha256RsaPss, Mode::Sign},
      {"Aes256_Sha256_RsaPss-SignAndEncrypt", opcua::kSecurityPolicyAes256Sha256RsaPss, Mode::SignAndEncrypt},
  };
  return names;
}

std::filesystem::path SecurityFile(const std::filesystem::path& programFolder) {
  return programFolder / kSecurityFileName;
}

bool LoadSecuritySettings(const std::filesystem::path& file, SecuritySettings& settings,
                          std::vector<std::string>* problems, std::string* error) {
  settings = SecuritySettings{};
  platform::IniFile ini(file);
  if (!ini.Load(error)) return false;
  // Only an absent key falls back to the default list. A key that is present but names nothing
  // known fails below. Example: Policies=Foo gives one problem line, an empty list and false.
  const std::string policies = ini.ReadString(kSecuritySection, "Policies", DefaultPolicies());
  ParsePolicies(policies, settings.endpoints, problems);
  if (settings.endpoints.empty()) {
    if (error) *error = file.string() + ": Policies names no security policy to offer (\"" + policies + "\")";
    return false;
  }
  settings.allowAnonymous = ini.ReadBool(kSecuritySection, "AllowAnonymous", settings.allowAnonymous);
  settings.anonymousCommands = ini.ReadBool(kSecuritySection, "AnonymousCommands", settings.anonymousCommands);
  const std::string address = std::string(Trim(ini.ReadString(kSecuritySection, "ListenAddress", "")));
  if (!address.empty()) settings.listenAddress = address;
  return true;
}

bool WriteDefaultSecurityFile(const std::filesystem::path& file, std::string* error) {
  std::error_code ec;
  // With the error_code form, a failed lookup is reported rather than thrown or mistaken for
  // absence.
  const bool exists = std::filesystem::exists(file, ec);
  if (ec) {
    if (error) *error = "cannot look for " + file.string() + ": " + ec.message();
    return false;
  }
  // An existing file is never rewritten, so the operator's edits survive every start.
  if (exists) return true;
  // The written values come from a default SecuritySettings and from DefaultPolicies, so the file
  // states what a missing key would give.
  const SecuritySettings d;
  const std::string text =
      std::string("; Security of the OPC UA server; read at the program's start.\n"
                  "; Policies: the endpoints offered, comma-separated, from None and\n"
                  ";   <policy>-Sign or <policy>-SignAndEncrypt with the policies\n"
                  ";   Basic256Sha256, Aes128_Sha256_RsaOaep and Aes256_Sha256_RsaPss.\n"
                  "; AllowAnonymous: sessions without a user name are admitted (1) or not (0).\n"
                  "; AnonymousCommands: such sessions may write command items even when users exist.\n"
                  ";   With no users at all they always may (see OPCKorvel --add-user).\n"
                  "; ListenAddress: the local address served; 0.0.0.0 serves every one.\n"
                  "[") +
      kSecuritySection + "]\nPolicies=" + DefaultPolicies() + "\nAllowAnonymous=" + (d.allowAnonymous ? "1" : "0") +
      "\nAnonymousCommands=" + (d.anonymousCommands ? "1" : "0") + "\nListenAddress=" + d.listenAddress + "\n";
  return platform::WriteFileAtomically(file, text, error);
}

}  // namespace korvel
