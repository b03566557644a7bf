// Reading and writing the PKI folder's files, private to the stack.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "pki/openssl_handles.h"

namespace opcua::pki {

// The whole file, when it exists and is no larger than a certificate file can sensibly be.
bool readSmallFile(const std::string& path, std::string& bytes);
// Written beside and renamed over `path`, flushed to disk: a crash leaves the old file or the
// new one, never a part. `mode` is the file's permission bits whatever the umask.
bool writeFileAtomically(const std::string& path, const std::string& bytes, mode_t mode);

// Every certificate, and every revocation list, in the files of a folder (DER or PEM); files
// that hold neither are passed over.
std::vector<X509Ptr> loadCertificates(const std::string& folder);
std::vector<X509CrlPtr> loadRevocationLists(const std::string& folder);

}  // namespace opcua::pki
