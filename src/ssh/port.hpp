// What a session needs of the SSH channel it runs on.  The server's
// implementation drives libssh (libssh_port.hpp); tests and the fuzz
// target give a channel of their own.  Every call but wake() comes from the
// thread that runs the session.
#pragma once

#include <cstddef>

namespace cli::ssh {

class port {
  public:
    virtual ~port() = default;

    // Waits at most timeout_ms (0: not at all) for traffic of the
    // connection and handles it: client data, window changes, the window
    // for output.  False once the connection has failed.
    virtual bool pump(int timeout_ms) = 0;
    // Takes at most n of the bytes the client has sent: their count, 0
    // when there are none now, -1 once its input has ended (EOF, the
    // channel closed, the connection gone).
    virtual long receive(char *buf, std::size_t n) = 0;
    // True while bytes the client has sent are taken from the connection
    // and not yet all received: the session has more keys to read before
    // it waits for the client.
    virtual bool holds_input() const { return false; }
    // Sends at most n bytes, as many as the client takes now: their count
    // (0: its window is full), -1 once nothing can be sent any more.
    virtual long send(const char *data, std::size_t n) = 0;
    // True once the server is stopping: the session is to end.
    virtual bool stopping() const = 0;
    // Makes a pump() that waits on the session's thread return; called
    // from other threads.
    virtual void wake() = 0;
};

} // namespace cli::ssh
