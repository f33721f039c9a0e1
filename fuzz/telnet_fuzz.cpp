// Telnet on socket pairs: the client's bytes through the option
// negotiation, and a whole session on the streams of a negotiated
// connection.
//
// The negotiation drains the client for one second unless the client
// leaves, so each input takes two paths:
//   - the drain itself, on a fresh pair whose client has sent the input and
//     closed its side: read_nego() must read every byte and report the
//     close at once, and cli_telnet_open() must refuse such a connection
//     and leave its descriptor to the caller;
//   - a session on a connection that cli_telnet_open() negotiated ahead of
//     time on one of a pool of threads (so the seconds overlap): the client
//     checks the 12 negotiation bytes, sends the input and closes its side,
//     cli_main() runs the session, and cli_telnet_close() ends it.
// Input: at most 4 KB of client bytes.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "support/product.hpp"
#include "vx-cli/cli.h"

using vx_fuzz::require;

namespace {

constexpr std::size_t kMaxBytes = 4096;
constexpr int kPool = 128;
constexpr unsigned char kNego[12] = {0xFF, 0xFB, 0x03, 0xFF, 0xFB, 0x01,
                                     0xFF, 0xFD, 0x03, 0xFF, 0xFD, 0x01};

void socket_pair(int (&fds)[2]) { require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0); }

void write_all(int fd, const uint8_t *data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        require(n > 0);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The client's copy of the negotiation, already in its socket.
void expect_negotiation(int client) {
    unsigned char got[sizeof(kNego)];
    std::size_t have = 0;
    while (have < sizeof(got)) {
        ssize_t n = ::recv(client, got + have, sizeof(got) - have, MSG_DONTWAIT);
        require(n > 0);
        have += static_cast<std::size_t>(n);
    }
    require(std::memcmp(got, kNego, sizeof(kNego)) == 0);
}

struct connection {
    int client;
    int server;
    FILE *in;
    FILE *out;
};

// Connections negotiated ahead of time.
class pool {
  public:
    pool() {
        for (int i = 0; i < kPool; ++i)
            std::thread([this] { produce(); }).detach();
    }

    connection take() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_cv_.wait(lock, [this] { return !ready_.empty(); });
        connection c = ready_.front();
        ready_.pop_front();
        room_cv_.notify_one();
        return c;
    }

  private:
    void produce() {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                room_cv_.wait(lock, [this] { return ready_.size() < kPool; });
            }
            int fds[2];
            socket_pair(fds);
            connection c{fds[0], fds[1], nullptr, nullptr};
            require(cli_telnet_open(c.server, &c.in, &c.out) == 0);
            require(c.in != nullptr && c.out != nullptr);
            expect_negotiation(c.client);
            std::lock_guard<std::mutex> lock(mutex_);
            ready_.push_back(c);
            ready_cv_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_cv_;
    std::condition_variable room_cv_;
    std::deque<connection> ready_;
};

pool *g_pool = nullptr;

void drain(const uint8_t *data, std::size_t size) {
    int fds[2];
    socket_pair(fds);
    write_all(fds[0], data, size);
    require(::shutdown(fds[0], SHUT_WR) == 0);
    send_nego(fds[1]);
    require(read_nego(fds[1]) == 0xFFFFFFFFu);
    char byte;
    require(::recv(fds[1], &byte, 1, MSG_DONTWAIT) == 0); // nothing left but the close
    expect_negotiation(fds[0]);
    ::close(fds[0]);
    ::close(fds[1]);

    // A client that leaves during the negotiation gets no streams; the
    // descriptor stays the caller's.
    socket_pair(fds);
    write_all(fds[0], data, size);
    require(::shutdown(fds[0], SHUT_WR) == 0);
    FILE *in = nullptr;
    FILE *out = nullptr;
    require(cli_telnet_open(fds[1], &in, &out) == 5);
    require(in == nullptr && out == nullptr);
    require(::fcntl(fds[1], F_GETFD) != -1);
    ::close(fds[0]);
    ::close(fds[1]);
}

void session(const uint8_t *data, std::size_t size) {
    connection c = g_pool->take();
    write_all(c.client, data, size);
    require(::shutdown(c.client, SHUT_WR) == 0);
    // Whatever the session writes is read, so that it never waits on a full
    // socket.
    std::thread reader([fd = c.client] {
        char buf[4096];
        while (::read(fd, buf, sizeof(buf)) > 0) {
        }
    });
    cli_main(1, c.in, c.out);
    require(!vx_fuzz::timer_running());
    cli_telnet_close(c.server, &c.in, &c.out);
    require(c.in == nullptr && c.out == nullptr);
    reader.join(); // the close ended the reader's stream
    ::close(c.client);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    vx_fuzz::product_setup();
    g_pool = new pool; // lives as long as the process
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vx_fuzz::product_reset();
    if (size > kMaxBytes)
        size = kMaxBytes;
    drain(data, size);
    session(data, size);
    return 0;
}
