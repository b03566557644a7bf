// epoll, eventfd and TCP sockets for the server's I/O thread.
#include "event_loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "opcua/status_codes.h"

namespace opcua {

namespace {
// epoll user-data tags: 0 is the listening socket and 1 is the eventfd. A connection's tag has low
// byte 2 with its id above it, so no connection tag equals 0 or 1.
constexpr uint64_t kListenTag = 0;
constexpr uint64_t kWakeTag = 1;
constexpr uint64_t kConnectionTag = 2;  // connection id in the upper bits

// Example: id 5 gives (5 << 8) | 2 = 1282, and wait recovers 5 as tag >> 8.
uint64_t connectionTag(uint32_t id) { return static_cast<uint64_t>(id) << 8 | kConnectionTag; }

// A non-blocking TCP connection in the loop's epoll set. Destroying it removes it from epoll and
// closes the socket.
class SocketLink : public Link {
public:
    SocketLink(int fd, int epollFd, uint32_t id, std::string peer)
        : fd_(fd), epollFd_(epollFd), id_(id), peer_(std::move(peer)) {}
    ~SocketLink() override {
        epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd_, nullptr);
        close(fd_);
    }
    // Returns the bytes sent, 0 when the socket buffer is full, or -1 on error. MSG_NOSIGNAL makes
    // a broken connection return an error instead of raising SIGPIPE.
    ssize_t send(const char* data, size_t size) override {
        for (;;) {
            ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
    }
    // Returns the bytes read, 0 when nothing is available yet, or -1 on error or when the peer has
    // closed (recv returns 0).
    ssize_t receive(char* buf, size_t size) override {
        for (;;) {
            ssize_t n = recv(fd_, buf, size, 0);
            if (n > 0) return n;
            if (n == 0) return -1;
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
    }
    // Turning write watching on adds EPOLLOUT while output is pending; turning it off returns to
    // read-only watching.
    bool watchWrite(bool on) override { return watch(on ? EPOLLIN | EPOLLOUT : EPOLLIN, EPOLL_CTL_MOD); }
    const std::string& peerAddress() const override { return peer_; }
    bool watch(uint32_t events, int op) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = connectionTag(id_);
        return epoll_ctl(epollFd_, op, fd_, &ev) == 0;
    }

private:
    int fd_;
    int epollFd_;
    uint32_t id_;
    std::string peer_;
};

std::string addressText(const sockaddr_storage& a) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
    else if (a.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, text, sizeof text);
    return text;
}
}  // namespace

EventLoop::~EventLoop() { closeAll(); }

// Creates the epoll set, the wake eventfd and the IPv4 listening socket, in that order. A failing
// step writes the step name and errno text to `error` and closes what was already opened.
uint32_t EventLoop::open(const std::string& address, uint16_t port, std::string& error) {
    auto fail = [&](const char* step) {
        error = std::string(step) + ": " + std::strerror(errno);
        closeAll();
        return status::BadResourceUnavailable;
    };
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) return fail("epoll_create1");
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) return fail("eventfd");
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return fail("socket");
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        // inet_pton does not set errno, so EINVAL is set for the error message.
        errno = EINVAL;
        return fail("address");
    }
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
    if (listen(listenFd_, 128) != 0) return fail("listen");
    socklen_t len = sizeof addr;
    // Reads back the bound port, so port 0 yields the port the system chose.
    if (getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail("getsockname");
    port_ = ntohs(addr.sin_port);
    for (auto [fd, tag] : {std::pair{listenFd_, kListenTag}, std::pair{wakeFd_, kWakeTag}}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = tag;
        if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) return fail("epoll_ctl");
    }
    return status::Good;
}

// Accepts one pending connection, retrying on interruption or an aborted connection. Any other
// failure returns nullptr, including when no connection is pending.
std::unique_ptr<Link> EventLoop::accept(uint32_t connectionId) {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return nullptr;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto link = std::make_unique<SocketLink>(fd, epollFd_, connectionId, addressText(peer));
        if (!link->watch(EPOLLIN, EPOLL_CTL_ADD)) continue;  // the link's destructor closes it
        return link;
    }
}

// Turns up to min(max, 64) epoll events into IoEvents in `events`. An epoll error returns 0.
int EventLoop::wait(IoEvent* events, int max, int timeoutMs) {
    epoll_event raw[64];
    int n = epoll_wait(epollFd_, raw, std::min(max, 64), timeoutMs);
    for (int i = 0; i < n; ++i) {
        const uint64_t tag = raw[i].data.u64;
        IoEvent& e = events[i];
        e = IoEvent{};
        if (tag == kListenTag) {
            e.kind = IoEvent::Kind::Accept;
        } else if (tag == kWakeTag) {
            e.kind = IoEvent::Kind::Wake;
            uint64_t v;
            // Drains the counter, so the eventfd stays unreadable until the next wake.
            while (::read(wakeFd_, &v, sizeof v) > 0) {}
        } else {
            e.kind = IoEvent::Kind::Connection;
            e.connection = static_cast<uint32_t>(tag >> 8);
            // Hang-up and error count as readable, so the next receive reports the closed
            // connection.
            e.readable = raw[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR);
            e.writable = raw[i].events & EPOLLOUT;
        }
    }
    return std::max(n, 0);
}

// Adds 1 to the eventfd counter, which makes wait return a Wake event. Returns false before open
// or if the write fails.
bool EventLoop::wake() {
    if (wakeFd_ < 0) return false;
    uint64_t one = 1;
    return ::write(wakeFd_, &one, sizeof one) == sizeof one;
}

// Each descriptor is reset to -1, so a second call, as from the destructor, closes nothing twice.
void EventLoop::closeAll() {
    for (int* fd : {&listenFd_, &wakeFd_, &epollFd_})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
}

// Appends all the bytes to the wire's `sent` buffer, or fails once the peer has closed.
ssize_t MemoryLink::send(const char* data, size_t size) {
    if (wire_->peerClosed) return -1;
    wire_->sent.append(data, size);
    return static_cast<ssize_t>(size);
}

// Takes up to size bytes from the wire's input. Empty input returns 0 while the peer is open and
// -1 once it has closed, as SocketLink does.
ssize_t MemoryLink::receive(char* buf, size_t size) {
    std::string& in = wire_->input;
    if (in.empty()) return wire_->peerClosed ? -1 : 0;
    size_t n = std::min(size, in.size());
    std::memcpy(buf, in.data(), n);
    in.erase(0, n);
    return static_cast<ssize_t>(n);
}

}  // namespace opcua
