// The editor when allocations fail: an action that cannot get memory rings
// the bell and changes nothing; a read that cannot get memory ends without
// a line; nothing crashes or leaks (the asan preset checks the latter).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/alloc.hpp"
#include "core/atomic_field.hpp"
#include "editor.hpp"

namespace {

using cli::detail::load_acquire;
using cli::detail::mem_fail_after;
using cli::detail::store_release;
using vx_test::Editor;

// Runs a key action with every allocation failing.
vx_test::TestAction without_memory(cli_rl_key_fn action, int32_t key = 0) {
    return [action, key](cli_rl_t *rl) {
        mem_fail_after(0);
        uint32_t r = action(rl, key);
        mem_fail_after(-1);
        return r;
    };
}

TEST(EditorMemory, InsertionThatCannotGrowTheBufferRingsAndChangesNothing) {
    Editor ed(VX_CTRL_B "a\r");
    ed.on_key(2, without_memory(cli_rl_key_insert, 'x'));
    EXPECT_EQ(ed.readline(), "a");
    EXPECT_EQ(ed.term.out(), "> " VX_BEL "a\r\n");
}

// Used to write into the history's own copy of the recalled line when the
// editor's copy could not be made.
TEST(EditorMemory, EditsOfARecalledLineFailWithoutTouchingTheHistory) {
    struct Case {
        const char *name;
        cli_rl_key_fn action;
        int32_t key;
    };
    const Case cases[] = {
        {"insert", cli_rl_key_insert, 'x'},
        {"control byte", cli_rl_key_insert, 2},
        {"backspace", cli_rl_key_backspace, 8},
        {"ctrl-d", cli_rl_key_delete, 4},
        {"ctrl-k", cli_rl_key_kill_to_end, 11},
        {"ctrl-u", cli_rl_key_delete_to_start, 21},
        {"ctrl-c", cli_rl_key_cancel, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Editor ed("ty" VX_UP VX_CTRL_B VX_DOWN "\r");
        ed.add_history("show");
        ed.on_key(2, without_memory(c.action, c.key));
        // Still browsing after the failure: Down brings the typed text back.
        EXPECT_EQ(ed.readline(), "ty");
        EXPECT_EQ(ed.term.out(), "> ty\x1b[2D\x1b[2Pshow" VX_BEL "\x1b[4D\x1b[4Pty\r\n");
        EXPECT_EQ(ed.history(), std::vector<std::string>{"show"});
        EXPECT_EQ(ed.rl->kill_buffer, nullptr);
    }
}

TEST(EditorMemory, FailedKillKeepsTheOldKillText) {
    Editor ed("ab" VX_CTRL_A VX_CTRL_K "cd" VX_CTRL_A VX_CTRL_B VX_CTRL_Y "\r");
    ed.on_key(2, without_memory(cli_rl_key_kill_to_end));
    EXPECT_EQ(ed.readline(), "abcd");
    EXPECT_EQ(ed.term.out(),
              "> ab\x1b[2D\x1b[2Pcd\x1b[2D" VX_BEL "\x1b[2Pabcd\x1b[2D\r\n");
}

TEST(EditorMemory, EveryFailingAllocationOfNewGivesNull) {
    vx_test::Term term;
    long n = 0;
    for (;; ++n) {
        mem_fail_after(n);
        cli_rl_t *rl = cli_rl_new(term.in(), term.out_stream());
        mem_fail_after(-1);
        if (rl != nullptr) {
            cli_rl_delete(rl);
            break;
        }
        ASSERT_LT(n, 16) << "cli_rl_new never succeeded";
    }
    EXPECT_EQ(n, 3) << "the editor, its terminal and its history";
}

TEST(EditorMemory, ReadThatCannotStartEndsWithoutALineAndOutput) {
    Editor ed("a\r");
    mem_fail_after(0);
    EXPECT_EQ(ed.readline(), std::nullopt);
    EXPECT_EQ(ed.get_input("?").second, 0u);
    mem_fail_after(-1);
    EXPECT_EQ(ed.term.out(), "");
    EXPECT_EQ(load_acquire(ed.rl->closed), 0) << "a transient shortage closed the session";
    EXPECT_EQ(ed.readline(), "a");
}

TEST(EditorMemory, LineThatCannotBeHandedBackIsNull) {
    Editor ed("a\r");
    ed.on_key('\r', [](cli_rl_t *rl) {
        cli_rl_crlf(rl);
        store_release<uint8_t>(rl->done, 1);
        mem_fail_after(0); // the copy of the line handed back
        return 0u;
    });
    std::optional<std::string> line = ed.readline();
    mem_fail_after(-1);
    EXPECT_EQ(line, std::nullopt);
    EXPECT_EQ(ed.rl->line, nullptr);
    EXPECT_EQ(ed.rl->buffer, nullptr);
    EXPECT_EQ(ed.term.out(), "> a\r\n\r\n");
}

// Without a copy of what is on the screen the editor cannot redraw by
// difference; it starts the line again below.  (The copy is made after a
// key that changed the line: one that changed nothing keeps the old copy.)
TEST(EditorMemory, LostScreenCopyRedrawsOnANewLine) {
    Editor ed("a" VX_CTRL_B "b" VX_CTRL_N "c\r");
    ed.on_key(2, [](cli_rl_t *) {
        mem_fail_after(0);
        return 0u;
    });
    ed.on_key(14, [](cli_rl_t *) {
        mem_fail_after(-1);
        return 0u;
    });
    EXPECT_EQ(ed.readline(), "abc");
    EXPECT_EQ(ed.term.out(), "> ab\r\n> abc\r\n");
}

} // namespace
