/*
 * Reads and writes the files of a PKI folder. A single file is read whole up to a fixed cap, and
 * written to a temporary sibling that is flushed and renamed over the target before the folder
 * itself is flushed. The loaders walk a folder's regular files, read each under that cap and parse
 * it as one DER object or else as a run of PEM blocks, collecting every object that parses.
 */
#include "pki/pki_files.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace opcua::pki {

namespace {

// 1 MiB: a file of exactly 1048576 bytes is read, and one byte more makes the read fail.
constexpr size_t kMaxFileSize = 1 << 20;

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin; only EINTR is retried.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void syncFolderOf(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has an empty parent, so the current folder is flushed instead; this makes
    // the rename durable, and failures here are ignored.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    // The error_code form turns a missing or unreadable folder into an empty list rather than an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.is_regular_file(ec)) files.push_back(entry.path().string());
    }
    return files;
}

using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;

// A file holds one DER object or any number of PEM blocks.
template <typename Ptr, typename FromDer, typename FromPem>
void readObjects(const std::string& bytes, std::vector<Ptr>& out, FromDer fromDer, FromPem fromPem) {
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // When the whole file parses as DER, that object is the only one taken; otherwise PEM blocks
    // are read until one fails, so a file of neither kind adds nothing.
    if (Ptr object{fromDer(nullptr, &p, static_cast<long>(bytes.size()))}) {
        out.push_back(std::move(object));
        return;
    }
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    while (bio) {
        Ptr object{fromPem(bio.get(), nullptr, nullptr, nullptr)};
        if (!object) break;
        out.push_back(std::move(object));
    }
}

}  // namespace

bool readSmallFile(const std::string& path, std::string& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes.clear();
    char buffer[8192];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // On overflow the partial contents stay in `bytes` but false is returned; end of file
        // leaves ok true.
        if (n < 0 || bytes.size() + static_cast<size_t>(n) > kMaxFileSize) ok = false;
        if (n <= 0 || !ok) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, mode_t mode) {
    std::string temporary = path + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // fchmod sets the exact mode, because open's mode is reduced by the umask.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    syncFolderOf(path);
    return true;
}

std::vector<X509Ptr> loadCertificates(const std::string& folder) {
    std::vector<X509Ptr> certificates;
    std::string bytes;
    // `bytes` is reused across files; readSmallFile clears it, and a file that fails to read is
    // passed over.
    for (const std::string& file : filesIn(folder)) {
        if (readSmallFile(file, bytes)) readObjects(bytes, certificates, d2i_X509, PEM_read_bio_X509);
    }
    return certificates;
}

std::vector<X509CrlPtr> loadRevocationLists(const std::string& folder) {
    std::vector<X509CrlPtr> lists;
    std::string bytes;
    for (const std::string& file : filesIn(folder)) {
        if (readSmallFile(file, bytes)) readObjects(bytes, lists, d2i_X509_CRL, PEM_read_bio_X509_CRL);
    }
    return lists;
}

}  // namespace opcua::pki
