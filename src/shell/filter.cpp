// The output filters' switch (the filters themselves are an output stage
// of the terminal, term/filter_run.cpp).
#include "core/additions.hpp"
#include "vx-cli/cli_output.h"

extern "C" {

void cli_shell_filter_enable(uint8_t on) noexcept {
    cli::detail::set_filters_on(on != 0);
}

} // extern "C"
