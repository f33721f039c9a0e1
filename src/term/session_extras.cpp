// The block of a line editor and its session extras.
#include "detail/session_extras.hpp"

#include <cstddef>
#include <new>
#include <type_traits>

#include "detail/alloc.hpp"

namespace cli::detail {
namespace {

// Keeps a line editor and its extras in one zeroed allocation with the editor first, so a plain
// cli_rl_t pointer is enough to reach the extras and to free both.
struct rl_block {
    cli_rl_t rl;
    session_extras extras;
};
static_assert(std::is_standard_layout_v<rl_block> && offsetof(rl_block, rl) == 0,
              "the editor's own pointer frees the whole block");
static_assert(std::is_trivially_destructible_v<rl_block>,
              "std::free() of the editor releases the block");

} // namespace

cli_rl_t *new_rl_with_extras() noexcept {
    void *mem = mem_calloc(1, sizeof(rl_block));
    if (mem == nullptr)
        return nullptr;
    return &(new (mem) rl_block{})->rl;
}

session_extras &extras_of(cli_rl_t *rl) noexcept {
    // Valid only for an editor from new_rl_with_extras(): the cast relies on the extras lying
    // behind it.
    return reinterpret_cast<rl_block *>(rl)->extras;
}

} // namespace cli::detail
