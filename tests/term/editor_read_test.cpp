// The editor's reads: history browsing, the line limit, prompted input,
// prompted input run from inside a key action, end of input, and the
// editing primitives that the shell's completion uses.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/atomic_field.hpp"
#include "editor.hpp"

namespace {

using cli::detail::load_acquire;
using cli::detail::store_release;
using vx_test::Editor;

// ---------------------------------------------------------------------------
// History browsing

struct HistoryCase {
    const char *name;
    std::vector<const char *> history;
    std::string keys;
    const char *line;
    std::string out;
};
void PrintTo(const HistoryCase &c, std::ostream *os) { *os << c.name; }


const HistoryCase kHistoryCases[] = {
    {"up_on_empty_history_rings", {}, VX_UP "a\r", "a", "> " VX_BEL "a\r\n"},
    {"down_when_not_browsing_rings", {"x"}, VX_DOWN "a\r", "a", "> " VX_BEL "a\r\n"},
    // The recalled line extends what was typed: only its tail is written.
    {"up_down_brings_typed_text_back", {"show version"}, "sh" VX_UP VX_DOWN "\r", "sh",
     "> show version\x1b[10D\x1b[10P\r\n"},
    // Editing a recalled line ends browsing: Down rings, Up starts afresh.
    {"edited_recalled_line", {"show version"}, "sh" VX_UP "x" VX_DOWN VX_UP "\r", "show version",
     "> show versionx" VX_BEL "\x1b[1D\x1b[1P\r\n"},
    {"walk_to_oldest_and_back", {"one", "two", "three"}, VX_UP VX_UP VX_UP VX_UP VX_DOWN "\r", "two",
     "> three\x1b[5D\x1b[5Ptwo\x1b[3D\x1b[3Pone" VX_BEL "\x1b[3D\x1b[3Ptwo\r\n"},
    {"down_past_newest", {"one", "two"}, "t" VX_UP VX_UP VX_DOWN VX_DOWN "\r", "t",
     "> two\x1b[3D\x1b[3Pone\x1b[3D\x1b[3Ptwo\x1b[2D\x1b[2P\r\n"},
    {"ctrl_c_on_recalled_line", {"show"}, VX_UP VX_CTRL_C, "", "> show\r\n"},
    // Used to cut the blank off the history's own copy of the line.
    {"enter_on_recalled_line_with_blank", {"show "}, VX_UP "\r", "show", "> show \r\n"},
    // A control byte inserts nothing but takes the line over all the same.
    {"control_byte_takes_recalled_line", {"ab"}, VX_UP "\x02" VX_DOWN "\r", "ab",
     "> ab" VX_BEL "\r\n"},
    {"backspace_on_recalled_line", {"abc"}, VX_UP VX_BS VX_DOWN "\r", "ab",
     "> abc\x1b[1D\x1b[1P" VX_BEL "\r\n"},
};

class EditorHistory : public testing::TestWithParam<HistoryCase> {};

TEST_P(EditorHistory, BrowsesWithoutChangingTheHistory) {
    const HistoryCase &c = GetParam();
    Editor ed(c.keys);
    std::vector<std::string> stored;
    for (const char *line : c.history) {
        ed.add_history(line);
        stored.emplace_back(line);
    }
    std::optional<std::string> line = ed.readline();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, c.line);
    EXPECT_EQ(ed.term.out(), c.out);
    EXPECT_EQ(ed.history(), stored);
}

INSTANTIATE_TEST_SUITE_P(History, EditorHistory, testing::ValuesIn(kHistoryCases),
                         [](const testing::TestParamInfo<HistoryCase> &i) { return i.param.name; });

TEST(EditorHistoryLine, ShownInPlaceAndCopiedAtTheFirstEdit) {
    Editor ed(VX_UP VX_CTRL_B "x" VX_CTRL_B "\r");
    ed.add_history("show");
    const char *stored = ed.rl->history->ring[0]->line;
    std::vector<bool> shown_in_place;
    ed.on_key(2, [&](cli_rl_t *rl) {
        shown_in_place.push_back(rl->line == stored);
        return 0u;
    });
    EXPECT_EQ(ed.readline(), "showx");
    EXPECT_EQ(shown_in_place, (std::vector<bool>{true, false}));
    EXPECT_STREQ(stored, "show");
}

// ---------------------------------------------------------------------------
// The 512-character limit, for every way of inserting

TEST(EditorLimit, Character513RingsAndIsNotInserted) {
    const std::string full(512, 'a');
    Editor ed(full + "b\r");
    EXPECT_EQ(ed.readline(), full);
    EXPECT_EQ(ed.term.out(), "> " + full + VX_BEL "\r\n");
}

TEST(EditorLimit, YankGoesInWholeOrNotAtAll) {
    struct Case {
        std::size_t typed;
        std::string line;
    };
    const Case cases[] = {
        {510, std::string(510, 'x')},         // 510 + 3 would pass 512
        {509, std::string(509, 'x') + "abc"}, // exactly 512
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        std::string typed(c.typed, 'x');
        Editor ed("abc" VX_CTRL_A VX_CTRL_K + typed + VX_CTRL_Y "\r");
        EXPECT_EQ(ed.readline(), c.line);
        const bool fits = c.line.size() == 512;
        EXPECT_EQ(ed.term.out(),
                  "> abc\x1b[3D\x1b[3P" + typed + (fits ? "abc" : VX_BEL) + "\r\n");
    }
}

// "Nothing changed" includes the browsing: a recalled line at the limit
// stays the history's, so Down still brings the typed text back.
TEST(EditorLimit, FullRecalledLineStaysRecalledWhenACharacterIsRefused) {
    const std::string full(512, 'h');
    Editor ed("t" VX_UP "x" VX_DOWN "\r");
    ed.add_history(full.c_str());
    EXPECT_EQ(ed.readline(), "t");
    EXPECT_EQ(ed.term.out(), "> t\x1b[1D\x1b[1P" + full + VX_BEL "\x1b[512D\x1b[512Pt\r\n");
}

TEST(EditorLimit, ShellInsertionPastTheLimitChangesNothing) {
    Editor ed(std::string(500, 'y') + VX_CTRL_B "\r");
    uint32_t result = 0;
    ed.on_key(2, [&](cli_rl_t *rl) {
        result = cli_rl_insert_text(rl, "0123456789abc"); // 513 characters
        return 0u;
    });
    EXPECT_EQ(ed.readline(), std::string(500, 'y'));
    EXPECT_EQ(result, 5u);
}

// Every character beyond the limit used to write a bell of its own: a
// client pouring bytes into a full line cost a write per byte.  A run of
// characters of one block of input refused at the full line rings once;
// other refused keys still ring each (the arrows below).
TEST(EditorLimit, CharactersRefusedAtAFullLineRingOncePerRunOfABlock) {
    const std::string full(512, 'a');
    Editor ed(full + std::string(88, 'b') + VX_RIGHT VX_RIGHT + std::string(9, 'c') + "\r");
    EXPECT_EQ(ed.readline(), full);
    EXPECT_EQ(ed.term.out(), "> " + full + VX_BEL VX_BEL VX_BEL VX_BEL "\r\n");
}

TEST(EditorLimit, EachBlockOfRefusedKeysRingsOnce) {
    vx_test::PipeTerm term;
    cli_rl_t *rl = cli_rl_new(term.in(), term.out_stream());
    ASSERT_NE(rl, nullptr);
    const std::string full(512, 'a');
    std::string line;
    std::thread session([&] {
        char *got = cli_rl_readline(rl, nullptr, "> ");
        line = got != nullptr ? got : "(none)";
        cli_strfree(got);
    });
    term.type(full + "bbbb");
    EXPECT_EQ(term.wait_output(2 + 512 + 1), "> " + full + VX_BEL);
    term.type("cccc");
    EXPECT_EQ(term.wait_output(1), VX_BEL);
    term.type("\r");
    EXPECT_EQ(term.wait_output(2), "\r\n");
    session.join();
    EXPECT_EQ(line, full);
    cli_rl_delete(rl);
}

// ---------------------------------------------------------------------------
// Prompted input

struct InputCase {
    const char *name;
    uint8_t echo;
    std::string keys;
    int32_t max;
    const char *got;
    uint32_t result;
    std::string out;
};
void PrintTo(const InputCase &c, std::ostream *os) { *os << c.name; }


const InputCase kInputCases[] = {
    {"masked", 0, "abc\r", 32, "abc", 3, "Password:***\r\n"},
    {"masked_cut_to_max", 0, "abc\r", 2, "ab", 2, "Password:***\r\n"},
    {"masked_insert_in_middle", 0, "abc" VX_LEFT "x\r", 32, "abxc", 4,
     "Password:***\x1b[1D\x1b[2D\x1b[3P****\x1b[1D\r\n"},
    {"empty_answer_two_new_lines", 1, "\r", 32, "", 0, "Password:\r\n\r\n"},
    {"trailing_blank_removed", 1, "ab \r", 32, "ab", 2, "Password:ab \r\n"},
    // Tab, Ctrl-L, Ctrl-K, Ctrl-U and Ctrl-Y do nothing, silently; "?" is
    // an ordinary character.
    {"keys_without_action", 1, "a\t" VX_CTRL_L "?" VX_CTRL_K VX_CTRL_U VX_CTRL_Y "\r", 32, "a?", 2,
     "Password:a?\r\n"},
    // There is no history in prompted input.
    {"up_rings", 1, "a" VX_UP VX_DOWN "\r", 32, "a", 1, "Password:a" VX_BEL VX_BEL "\r\n"},
    {"left_moves", 1, "ab" VX_LEFT "x\r", 32, "axb", 3,
     "Password:ab\x1b[1D\x1b[1D\x1b[2Paxb\x1b[1D\r\n"},
    {"ctrl_c_gives_empty_answer", 1, "ab" VX_CTRL_C, 32, "", 0, "Password:ab\r\n"},
};

class EditorInput : public testing::TestWithParam<InputCase> {};

TEST_P(EditorInput, CopiesTheAnswerAndShowsIt) {
    const InputCase &c = GetParam();
    Editor ed(c.keys);
    cli_rl_echo_enable(ed.rl, c.echo);
    auto [got, n] = ed.get_input("Password:", c.max);
    EXPECT_EQ(got, c.got);
    EXPECT_EQ(n, c.result);
    EXPECT_EQ(ed.term.out(), c.out);
}

INSTANTIATE_TEST_SUITE_P(Input, EditorInput, testing::ValuesIn(kInputCases),
                         [](const testing::TestParamInfo<InputCase> &i) { return i.param.name; });

TEST(EditorInputTerms, CopiesNoTerminatingByteAndNothingPastMax) {
    Editor ed("abcdef\r");
    char dst[8];
    std::memset(dst, '#', sizeof dst);
    EXPECT_EQ(cli_rl_get_input(ed.rl, "?", dst, 4), 4u);
    EXPECT_EQ(std::string(dst, sizeof dst), "abcd####");
}

TEST(EditorInputTerms, NullDestinationReadsNothing) {
    Editor ed("abc\r");
    EXPECT_EQ(cli_rl_get_input(ed.rl, "?", nullptr, 4), 0u);
    EXPECT_EQ(ed.term.out(), "");
    EXPECT_EQ(ed.term.unread(), "abc\r");
}

TEST(EditorInputTerms, KeysBoundByTheShellDoNotReachPromptedInput) {
    Editor ed("z\rz\r");
    EXPECT_EQ(cli_rl_bind_key(ed.rl, 'z', cli_rl_key_bell), 0u);
    EXPECT_EQ(ed.readline(), "");
    EXPECT_EQ(ed.get_input("?").first, "z");
    EXPECT_EQ(ed.term.out(), "> " VX_BEL "\r\n\r\n?z\r\n");
}

TEST(EditorInputTerms, BindKeyRefusesCodesOutsideTheTable) {
    Editor ed;
    EXPECT_EQ(cli_rl_bind_key(ed.rl, 256, cli_rl_key_bell), 5u);
    EXPECT_EQ(cli_rl_bind_key(ed.rl, -1, cli_rl_key_bell), 5u);
    EXPECT_EQ(cli_rl_bind_key(ed.rl, 255, cli_rl_key_bell), 0u);
    EXPECT_EQ(ed.rl->keymap[255], &cli_rl_key_bell);
    EXPECT_EQ(ed.rl->input_keymap[255], &cli_rl_key_insert);
}

// ---------------------------------------------------------------------------
// Prompted input from inside a key action (a command run by Enter that asks
// for a password)

struct Interrupted {
    std::string answer;
    uint32_t result = 0;
    std::string line;
    uint32_t cursor = 0;
    uint32_t end = 0;
    cli_shell_t *shell = nullptr;
};

// Does what the shell's Enter does for such a command: a new line, the
// question with the echo off, then done.
void bind_enter_asking_password(Editor &ed, Interrupted &seen) {
    ed.on_key('\r', [&seen](cli_rl_t *rl) {
        cli_rl_crlf(rl);
        char pw[33] = {};
        cli_rl_echo_enable(rl, 0);
        seen.result = cli_rl_get_input(rl, "Password:", pw, 32);
        cli_rl_echo_enable(rl, 1);
        seen.answer = pw;
        seen.line = rl->line;
        seen.cursor = rl->cursor;
        seen.end = rl->end;
        seen.shell = rl->shell;
        store_release<uint8_t>(rl->done, 1);
        return 0u;
    });
}

TEST(EditorNested, PromptedInputLeavesTheTypedLineIntact) {
    Editor ed("abc " VX_LEFT "\rsecret\r");
    Interrupted seen;
    bind_enter_asking_password(ed, seen);
    int marker = 0;
    auto *shell = reinterpret_cast<cli_shell_t *>(&marker);
    char *line = cli_rl_readline(ed.rl, shell, "> ");
    ASSERT_NE(line, nullptr);
    // As typed, less one trailing blank.
    EXPECT_STREQ(line, "abc");
    cli_strfree(line);
    EXPECT_EQ(seen.answer, "secret");
    EXPECT_EQ(seen.result, 6u);
    EXPECT_EQ(seen.line, "abc ");
    EXPECT_EQ(seen.cursor, 3u);
    EXPECT_EQ(seen.end, 4u);
    EXPECT_EQ(seen.shell, shell);
    EXPECT_EQ(ed.term.out(), "> abc \x1b[1D\r\nPassword:******\r\n");
}

TEST(EditorNested, PromptedInputLeavesARecalledHistoryLineIntact) {
    Editor ed("x" VX_UP "\rpw\r");
    ed.add_history("show version");
    Interrupted seen;
    bind_enter_asking_password(ed, seen);
    EXPECT_EQ(ed.readline(), "show version");
    EXPECT_EQ(seen.line, "show version");
    EXPECT_EQ(seen.cursor, 12u);
    EXPECT_EQ(seen.answer, "pw");
    EXPECT_EQ(ed.history(), std::vector<std::string>{"show version"});
    EXPECT_EQ(ed.term.out(), "> x\x1b[1D\x1b[1Pshow version\r\nPassword:**\r\n");
}

TEST(EditorNested, NextReadStartsWithItsPrompt) {
    Editor ed("a\rpw\rb\rpw2\r");
    Interrupted seen;
    bind_enter_asking_password(ed, seen);
    EXPECT_EQ(ed.readline(), "a");
    EXPECT_EQ(ed.readline("# "), "b");
    EXPECT_EQ(seen.answer, "pw2");
    EXPECT_EQ(ed.term.out(), "> a\r\nPassword:**\r\n# b\r\nPassword:***\r\n");
}

// ---------------------------------------------------------------------------
// End of input

TEST(EditorEnd, EndOfInputClosesTheEditorForGood) {
    Editor ed("ab");
    EXPECT_EQ(ed.readline(), std::nullopt);
    EXPECT_EQ(load_acquire(ed.rl->closed), 1);
    EXPECT_EQ(ed.rl->line, nullptr);
    EXPECT_EQ(ed.readline(), std::nullopt);
    EXPECT_EQ(ed.get_input("?").second, 0xFFFFFFFFu);
    cli_rl_crlf(ed.rl);
    EXPECT_EQ(vx_test::rl_print(ed.rl, "%s\n", "after"), 0);
    EXPECT_EQ(ed.term.out(), "> ab");
}

TEST(EditorEnd, EndOfInputDuringPromptedInputGivesZeroThenClosed) {
    Editor ed("ab");
    auto [got, n] = ed.get_input("User:");
    EXPECT_EQ(got, "");
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ed.get_input("User:").second, 0xFFFFFFFFu);
    EXPECT_EQ(ed.readline(), std::nullopt);
    EXPECT_EQ(ed.term.out(), "User:ab");
}

TEST(EditorEnd, PrintWritesWithLineEndsUntilClosed) {
    Editor ed;
    EXPECT_EQ(vx_test::rl_print(ed.rl, "%d\n", 7), 3);
    store_release<uint8_t>(ed.rl->closed, 1);
    EXPECT_EQ(vx_test::rl_print(ed.rl, "%d\n", 8), 0);
    EXPECT_EQ(ed.term.out(), "7\r\n");
}

// ---------------------------------------------------------------------------
// The read loop and the prompt

TEST(EditorRead, EachReadBeginsWithItsPrompt) {
    Editor ed("a\rb\r");
    EXPECT_EQ(ed.readline(), "a");
    EXPECT_EQ(ed.readline("# "), "b");
    EXPECT_EQ(ed.term.out(), "> a\r\n# b\r\n");
}

TEST(EditorRead, NothingIsDrawnAfterAnActionSetsDone) {
    // The shell's Enter may free the prompt when a command changes the mode.
    std::string prompt = "> ";
    Editor ed("ab\r");
    ed.on_key('\r', [&prompt](cli_rl_t *rl) {
        prompt.assign("XX");
        store_release<uint8_t>(rl->done, 1);
        return 5u;
    });
    EXPECT_EQ(ed.readline(prompt.c_str()), "ab");
    EXPECT_EQ(ed.term.out(), "> ab" VX_BEL);
}

TEST(EditorRead, ResetLineStateRedrawsBelowOutput) {
    Editor ed("show" VX_LEFT "?\r");
    ed.on_key('?', [](cli_rl_t *rl) {
        cli_rl_crlf(rl);
        vx_test::rl_print(rl, "%s\n", "  version");
        cli_rl_reset_line_state(rl);
        return 0u;
    });
    EXPECT_EQ(ed.readline(), "show");
    EXPECT_EQ(ed.term.out(), "> show\x1b[1D\r\n  version\r\n> show\x1b[1D\r\n");
}

TEST(EditorRead, EmptyEnterFromAnActionKeepsReading) {
    // The shell's Enter on an empty line: a new line and the prompt again.
    Editor ed("\rab\r");
    int calls = 0;
    ed.on_key('\r', [&calls](cli_rl_t *rl) {
        if (++calls == 1) {
            cli_rl_crlf(rl);
            cli_rl_reset_line_state(rl);
        } else {
            store_release<uint8_t>(rl->done, 1);
        }
        return 0u;
    });
    EXPECT_EQ(ed.readline(), "ab");
    EXPECT_EQ(ed.term.out(), "> \r\n> ab");
}

// ---------------------------------------------------------------------------
// Editing primitives

struct DeleteCase {
    uint32_t cursor, start, stop;
    uint32_t result;
    const char *line;
    uint32_t cursor_after;
};

TEST(EditorPrimitives, DeleteTextRemovesBothEndsIncluded) {
    const DeleteCase cases[] = {
        {6, 1, 2, 0, "adef", 4},     // the cursor after the text moves back
        {2, 1, 2, 0, "adef", 1},     // the cursor inside goes to the start
        {1, 3, 4, 0, "abcf", 1},     // the cursor before stays
        {6, 2, 100, 0, "ab", 2},     // stop past the end is the end
        {0, 0, 6, 0, "", 0},         // the whole line
        {3, 7, 9, 0, "abcdef", 3},   // a start beyond the end deletes nothing
        {3, 6, 6, 0, "abcdef", 3},   // nothing after the last character
        {3, 3, 2, 5, "abcdef", 3},   // start after stop
    };
    for (const DeleteCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.stop << " cursor " << c.cursor);
        Editor ed("abcdef" VX_CTRL_B);
        uint32_t result = 99, cursor = 99;
        ed.on_key(2, [&](cli_rl_t *rl) {
            rl->cursor = c.cursor;
            result = cli_rl_delete_text(rl, c.start, c.stop);
            cursor = rl->cursor;
            store_release<uint8_t>(rl->done, 1);
            return 0u;
        });
        EXPECT_EQ(ed.readline(), c.line);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(cursor, c.cursor_after);
    }
}

TEST(EditorPrimitives, CompletionReplacesTheLastWord) {
    // What the shell's Tab does: cut the word being typed, insert the
    // keyword and a blank; the redraw writes only what was added.
    Editor ed("x sh\t\r");
    ed.on_key('\t', [](cli_rl_t *rl) {
        uint32_t r = cli_rl_delete_text(rl, 2, rl->end);
        return r | cli_rl_insert_text(rl, "show") | cli_rl_insert_text(rl, " ");
    });
    EXPECT_EQ(ed.readline(), "x show");
    EXPECT_EQ(ed.term.out(), "> x show \r\n");
}

TEST(EditorPrimitives, BufferGrowsOnceStraightToItsMaximum) {
    Editor ed("a" VX_CTRL_B "\r");
    uint32_t size = 0;
    ed.on_key(2, [&size](cli_rl_t *rl) {
        size = rl->buffer_size;
        return cli_rl_expand_buffer_size(rl, 600) == 5 ? 0u : 1u;
    });
    EXPECT_EQ(ed.readline(), "a");
    EXPECT_EQ(size, 512u);
    EXPECT_EQ(ed.term.out(), "> a\r\n");
}

TEST(EditorArguments, NullArgumentsReportTheAssertion) {
    Editor ed;
    testing::internal::CaptureStdout();
    EXPECT_EQ(cli_rl_new(nullptr, ed.term.out_stream()), nullptr);
    cli_rl_echo_printf(ed.rl, nullptr);
    cli_rl_echo_printf(nullptr, "x");
    cli_rl_delete(nullptr);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_THAT(said, testing::MatchesRegex("cli_rl_new\\(\\) _[0-9]+_: assert fail\n"
                                            "cli_rl_echo_printf\\(\\) _[0-9]+_: assert fail\n"
                                            "cli_rl_echo_printf\\(\\) _[0-9]+_: assert fail\n"));
    EXPECT_EQ(ed.term.out(), "");
}

} // namespace
