// What the server's I/O thread needs of the operating system: a listening TCP socket, one byte
// stream per connection, readiness events and a wake-up from other threads. Behind `Link` the
// services also run on in-memory connections (tests, fuzzing) with no socket at all.
//
// Threading: everything here belongs to the I/O thread, except EventLoop::wake().
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace opcua {

// One connection's byte stream.
class Link {
public:
    virtual ~Link() = default;
    // Bytes taken; 0 when the stream takes nothing now (wait for writability); -1 when the
    // peer is gone.
    virtual ssize_t send(const char* data, size_t size) = 0;
    // Bytes read; 0 when nothing waits; -1 when the peer closed or failed.
    virtual ssize_t receive(char* buf, size_t size) = 0;
    // Whether the loop should report writability; false when that cannot be arranged.
    virtual bool watchWrite(bool on) = 0;
    // The peer's network address (without port): connections are counted per address.
    virtual const std::string& peerAddress() const = 0;
};

struct IoEvent {
    enum class Kind { Accept, Wake, Connection } kind = Kind::Wake;
    uint32_t connection = 0;  // Kind::Connection
    bool readable = false;    // data, end of stream or an error: receive() tells which
    bool writable = false;
};

class EventLoop {
public:
    EventLoop() = default;
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Creates the readiness set and the wake-up event, binds and listens. A status code:
    // BadResourceUnavailable with `error` saying which step failed.
    uint32_t open(const std::string& address, uint16_t port, std::string& error);
    uint16_t port() const { return port_; }
    // The next waiting connection as a link reported under `connectionId`; null when none
    // waits (or it could not be watched, and was closed).
    std::unique_ptr<Link> accept(uint32_t connectionId);
    // Waits at most `timeoutMs` for events; the count filled (0 on time-out or interruption).
    int wait(IoEvent* events, int max, int timeoutMs);
    // Any thread: makes wait() report Kind::Wake. False when the loop is not open.
    bool wake();
    void closeAll();

private:
    int epollFd_ = -1;
    int wakeFd_ = -1;
    int listenFd_ = -1;
    uint16_t port_ = 0;
};

// In memory: both ends of a connection share a `MemoryWire`, which outlives the link when the
// server closes the connection. What the server sends collects in `sent`; what it should read
// is put in `input`.
struct MemoryWire {
    std::string input;
    std::string sent;
    bool peerClosed = false;    // receive() reports the end once `input` is drained
    bool serverClosed = false;  // the link is gone
};

class MemoryLink : public Link {
public:
    MemoryLink(std::shared_ptr<MemoryWire> wire, std::string peer)
        : wire_(std::move(wire)), peer_(std::move(peer)) {}
    ~MemoryLink() override { wire_->serverClosed = true; }
    ssize_t send(const char* data, size_t size) override;
    ssize_t receive(char* buf, size_t size) override;
    bool watchWrite(bool) override { return true; }
    const std::string& peerAddress() const override { return peer_; }

private:
    std::shared_ptr<MemoryWire> wire_;
    std::string peer_;
};

}  // namespace opcua
