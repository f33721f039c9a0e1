// The host's SSH server: the SSH component of the library
// (libvx-cli-ssh.so) with the host's settings, when the host is built with
// it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "admission.hpp"
#include "notices.hpp"
#include "options.hpp"

namespace vx_host {

class SshServer {
  public:
    SshServer();
    ~SshServer();
    SshServer(const SshServer &) = delete;
    SshServer &operator=(const SshServer &) = delete;

    // Starts serving on opts.ssh_port with the host key (--host-key; or
    // ssh_host_ed25519_key in the state folder; or
    // $XDG_STATE_HOME/vx-cli/ssh_host_ed25519_key, by default
    // ~/.local/state/vx-cli/) and the session bound, idle time and login
    // time of the host, and its time for a stuck write, on --bind's address
    // (every address without it); its notices go to `notices`, and its
    // connections are admitted by `admission`, the telnet server's (both
    // must outlive the server).  False with the reason in error.
    bool start(const Options &opts, uint32_t idle_ms, uint32_t send_timeout_ms, Notices &notices,
               Admission &admission, std::string &error);
    uint16_t port() const;
    void stop();

  private:
    void *server_ = nullptr;
    // The admission as the SSH component asks it (a cli_ssh_admission_t).
    struct Gate;
    std::unique_ptr<Gate> gate_;
};

} // namespace vx_host
