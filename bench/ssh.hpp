// SSH figures beside telnet's: the component libvx-cli-ssh.so serving the
// product configuration over loopback to libssh's client.
#pragma once

#include "steps.hpp"

namespace vxb {

// Time from TCP connect to the first prompt (key and password), an Enter
// round trip, and memory per idle session; in a fresh process whose client
// side runs in a process of its own.
void measure_ssh(const options &opt);
int child_ssh(int sessions, int trips);

} // namespace vxb
