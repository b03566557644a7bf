#include "platform/server_locate.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "opcua/status_codes.h"
#include "platform/server_registry.h"

namespace platform {
namespace {

// Lowercases only ASCII letters.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string Trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string StatusText(uint32_t code) {
  if (const char* name = opcua::status::name(code)) return name;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  return hex;
}

}  // namespace

bool IsThisComputer(const std::string& computer) {
  const std::string c = Lower(Trimmed(computer));
  // An empty or blank name means this computer. Beyond the loopback names, only an exact
  // case-insensitive match of gethostname counts, so a name that differs from it is treated as
  // remote.
  if (c.empty() || c == "localhost" || c == "127.0.0.1" || c == "::1") return true;
  char host[256] = {};
  return ::gethostname(host, sizeof host - 1) == 0 && Lower(host) == c;
}

bool Answers(const opcua::ApplicationDescription& app, const std::string& progId) {
  const std::string wanted = Lower(progId);
  if (Lower(app.applicationName.text) == wanted) return true;
  const std::string uri = Lower(app.applicationUri);
  // Example: progId "Demo.Server" matches the URI "urn:host:demo.server", which ends in
  // ":demo.server".
  return uri.size() > wanted.size() && uri.ends_with(":" + wanted);
}

bool IsEndpointUrl(const std::string& serverName) {
  return Lower(Trimmed(serverName)).starts_with("opc.tcp://");
}

std::string ResolveEndpoint(const std::string& serverName, const std::string& computerName,
                            const opcua::ClientConfig& config, std::string* error) {
  const std::string name = Trimmed(serverName);
  if (IsEndpointUrl(name)) return name;
  const bool local = IsThisComputer(computerName);
  if (local) {
    if (auto url = LookupEndpointUrl(name)) return *url;
  }
  // A remote host keeps the spelling it was given, apart from its trimmed blanks.
  const std::string host = local ? "localhost" : Trimmed(computerName);
  std::vector<opcua::ApplicationDescription> found;
  const uint32_t rc = opcua::Client::findServersOnHost(host, found, config);
  if (rc != opcua::status::Good) {
    if (error) {
      *error = "server " + name + " not found: no registry entry, and the discovery of " + host + " answers " +
               StatusText(rc);
    }
    return "";
  }
  for (const auto& app : found) {
    // The first matching application that has a discovery URL wins, and its first URL is returned.
    if (Answers(app, name) && !app.discoveryUrls.empty()) return app.discoveryUrls.front();
  }
  if (error) *error = "server " + name + " not found on " + host;
  return "";
}

uint32_t CategoriesOfNames(const std::vector<std::string>& categoryNames) {
  static const struct {
    const char* name;
    uint32_t flag;
  } kKnown[] = {{kCategoryDA2, kCategoryDA20}, {kCategoryDA1, kCategoryDA10}, {kCategoryAE1, kCategoryAE10}};
  uint32_t flags = 0;
  for (const std::string& name : categoryNames)
    for (const auto& k : kKnown)
      if (name == k.name) flags |= k.flag;
  return flags;
}

FoundServer ServerOfApplication(const opcua::ApplicationDescription& app) {
  FoundServer s;
  s.description = app.applicationName.text.empty() ? app.applicationUri : app.applicationName.text;
  s.name = app.discoveryUrls.empty() ? std::string() : app.discoveryUrls.front();
  s.classId = app.applicationUri;
  const bool server = app.applicationType == opcua::ApplicationType::Server ||
                      app.applicationType == opcua::ApplicationType::ClientAndServer;
  // A discovered application gets kCategoryDA20 only when it is a server and has a discovery URL;
  // otherwise it gets no category.
  s.categories = server && !s.name.empty() ? kCategoryDA20 : 0;
  return s;
}

bool SearchServers(const std::string& computer, const opcua::ClientConfig& config, std::vector<FoundServer>& out,
                   std::string* error) {
  out.clear();
  const bool local = IsThisComputer(computer);
  std::vector<ServerRegistration> registered;
  if (local) registered = RegisteredServers();
  for (const auto& entry : registered)
    out.push_back({entry.description.empty() ? entry.progId : entry.description, entry.progId, entry.endpointUrl,
                   CategoriesOfNames(entry.categories), entry.vendor});
  const std::string host = local ? "localhost" : Trimmed(computer);
  std::vector<opcua::ApplicationDescription> found;
  const uint32_t rc = opcua::Client::findServersOnHost(host, found, config);
  if (rc != opcua::status::Good) {
    if (error) *error = "discovery of " + host + ": " + StatusText(rc);
    // The error text is still set even when the result is true.
    return local;  // the registry still answered for this computer
  }
  for (const auto& app : found) {
    const bool listed = std::any_of(registered.begin(), registered.end(),
                                    [&](const ServerRegistration& r) { return Answers(app, r.progId); });
    // Discovered applications already covered by a registration are not added a second time.
    if (!listed) out.push_back(ServerOfApplication(app));
  }
  return true;
}

std::vector<std::string> LocalServerNames(const opcua::ClientConfig& config) {
  std::vector<std::string> names;
  for (const auto& entry : RegisteredServers()) names.push_back(entry.progId);
  std::vector<opcua::ApplicationDescription> found;
  if (opcua::Client::findServersOnHost("localhost", found, config) != opcua::status::Good) return names;
  for (const auto& app : found) {
    // Clients and applications without a discovery URL are skipped.
    if (app.applicationType == opcua::ApplicationType::Client || app.discoveryUrls.empty()) continue;
    const bool registered = std::any_of(names.begin(), names.end(),
                                        [&app](const std::string& progId) { return Answers(app, progId); });
    const std::string& url = app.discoveryUrls.front();
    // Unregistered servers are listed by URL, and each URL only once.
    if (!registered && std::find(names.begin(), names.end(), url) == names.end()) names.push_back(url);
  }
  return names;
}

}  // namespace platform
