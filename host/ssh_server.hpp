// The host's SSH server: the SSH component of the library
// (libvx-cli-ssh.so) with the host's settings, when the host is built with
// it.
#pragma once

#include <cstdint>
#include <string>

#include "notices.hpp"
#include "options.hpp"

namespace vx_host {

class SshServer {
  public:
    SshServer() = default;
    ~SshServer();
    SshServer(const SshServer &) = delete;
    SshServer &operator=(const SshServer &) = delete;

    // Starts serving on opts.ssh_port with the host key (--host-key; or
    // ssh_host_ed25519_key in the state folder; or
    // $XDG_STATE_HOME/vx-cli/ssh_host_ed25519_key, by default
    // ~/.local/state/vx-cli/) and the session bound, idle time and login
    // time of the host, and its time for a stuck write; its notices go to
    // `notices` (which must outlive the server).  False with the reason in
    // error.
    bool start(const Options &opts, uint32_t idle_ms, uint32_t send_timeout_ms, Notices &notices,
               std::string &error);
    uint16_t port() const;
    void stop();

  private:
    void *server_ = nullptr;
};

} // namespace vx_host
