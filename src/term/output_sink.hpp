// Where a session's output goes while a key action has it captured
// (term/rl_extra.hpp): the filters of the line, the pager, the terminal.
#pragma once

#include <cstddef>

#include "vx-cli/cli_rl.h"

namespace cli::detail {

// Receives output as the terminal would: line ends already translated, in
// pieces of any size (a line may be split between two writes).
class output_sink {
  public:
    virtual void write(const char *text, std::size_t len) noexcept = 0;

  protected:
    ~output_sink() = default;
};

// Writes text to the editor's terminal as it is (not flushed), unless the
// editor is closed.
void write_to_terminal(cli_rl_t *rl, const char *text, std::size_t len) noexcept;

// The last stage: the terminal itself.
class terminal_sink final : public output_sink {
  public:
    void attach(cli_rl_t *rl) noexcept { rl_ = rl; }
    void write(const char *text, std::size_t len) noexcept override {
        write_to_terminal(rl_, text, len);
    }

  private:
    cli_rl_t *rl_ = nullptr;
};

} // namespace cli::detail
