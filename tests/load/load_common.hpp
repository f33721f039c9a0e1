// What the load tests share, whatever the transport: the prompts, the text
// helpers, the host and its figures, and the sessions' scripts, every
// answer exact.
#pragma once

#include "load/load_host.hpp"
#include "load/load_script.hpp"
#include "load/load_sessions.hpp"
#include "load/load_text.hpp"
