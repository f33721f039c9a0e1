/*
 * Builds command templates from a syntax string and a help text, and checks both their structure
 * and what the library prints for them. The table-driven cases flatten each template twice, once
 * by walking its positions and items and once through the library's own rendering, and compare
 * both strings with a row of expectations. The later tests call the piece parser, the splitter and
 * the character classifier directly, and capture standard output for assertion messages and the
 * dump. Tests that make allocations fail set the countdown back to -1 before going on, since a
 * countdown left running would upset the code after it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/alloc.hpp"
#include "core/template.hpp"
#include "vx-cli/cli_cmd.h"
#include "vx-cli/cli_str.h"

namespace {

// Does nothing and returns 0; the parse test compares its address with the handler stored in the
// template.
cli_err_t noop(cli_shell_t *, uint32_t, char **) { return 0; }

// A compact picture of a template: positions separated by " ; ", each
// "<is_keyword>:" followed by its items "text/type[?]=help" (help "-" when
// missing, "?" marking optional items).
std::string describe(const cli_cmd_t *cmd) {
    std::string out;
    for (uint32_t t = 0; t < cmd->tags.count; ++t) {
        auto *tag = static_cast<const cli_cmd_tag_t *>(cmd->tags.data[t]);
        if (t > 0)
            out += " ; ";
        // The flag is written even for a position without items, so the empty position left by
        // Tx_SyncDet0 still shows, as a bare "0:".
        out += std::to_string(tag->is_keyword) + ":";
        for (uint32_t j = 0; j < tag->items.count; ++j) {
            auto *item = static_cast<const cli_cmd_tag_item_t *>(tag->items.data[j]);
            if (j > 0)
                out += ",";
            out += std::string(item->text) + "/" + std::to_string(item->type);
            if (item->optional)
                out += "?";
            // A std::string must not be built from a null pointer, so a missing help is replaced
            // before the conversion.
            out += "=" + std::string(item->help != nullptr ? item->help : "-");
        }
    }
    return out;
}

// The dump hands over a string that the caller must release, so it is copied before cli_strfree. A
// null result becomes "<null>", which fails the comparison with readable text.
std::string render(const cli_cmd_t *cmd) {
    char *s = cli_cmd_dump_str(cmd);
    std::string out = s != nullptr ? s : "<null>";
    cli_strfree(s);
    return out;
}

// The two expectations complement each other: `want` shows types, optional marks and help, while
// `rendered` shows the brackets and the blank that follows each position.
struct ParseCase {
    const char *name;
    const char *syntax;
    const char *help;
    const char *want;     // describe()
    const char *rendered; // cli_cmd_dump_str()
};

// Help lines go to items in order, not to positions: "ab|cd" is one position but takes two lines.
// A malformed piece takes none, so in "set <1-x> <1-2>" the second line goes to <1-2>. The
// mixed-case Tx_SyncDet0 keeps an empty position without taking a line, so the range after it gets
// the third line and the fourth is left over. In the expectations type 1 goes with lowercase
// words, 2 with uppercase ones, 3 with ranges, and 4, 5 and 6 with the A:B:C:D:E:F, A.B.C.D and
// A::B forms.
const ParseCase kParseCases[] = {
    {"worked_example", "reg_op field REGISTER <0-31> <0-31> [<0-0xffffffff>]",
     "Register operate\nField operate\nRegister address\nMSB of the register\nLSB of the "
     "register\nRegister field value\n",
     "1:reg_op/1=Register operate ; 1:field/1=Field operate ; 0:REGISTER/2=Register address ; "
     "0:<0-31>/3=MSB of the register ; 0:<0-31>/3=LSB of the register ; "
     "0:<0-0xffffffff>/3?=Register field value",
     "reg_op field REGISTER <0-31> <0-31> [<0-0xffffffff>] "},
    {"double_blank", "user add <1-3> NAME  PASSWORD",
     "User management\nAdd User \nUser Privilege, 1 - Normal user \nUser Name\nUser password \n",
     "1:user/1=User management ; 1:add/1=Add User ; 0:<1-3>/3=User Privilege, 1 - Normal user ; "
     "0:NAME/2=User Name ; 0:PASSWORD/2=User password",
     "user add <1-3> NAME PASSWORD "},
    {"mixed_case_word_keeps_an_empty_position",
     "ni_xaui_xgxs_intr_cfg <0-0xf> Tx_SyncDet0 <0-0xffffffff> ",
     "set for ni_xaui_xgxs_intr_cfg\ndevice ID \nSet for Tx_SyncDet0\nTx_SyncDet0\n",
     "1:ni_xaui_xgxs_intr_cfg/1=set for ni_xaui_xgxs_intr_cfg ; 0:<0-0xf>/3=device ID ; 0: ; "
     "0:<0-0xffffffff>/3=Set for Tx_SyncDet0",
     "ni_xaui_xgxs_intr_cfg <0-0xf>  <0-0xffffffff> "},
    {"range_without_dash_discarded", "show <name>", "Show\nName\n", "1:show/1=Show", "show "},
    {"range_with_bad_bound_discarded", "set <1-x> <1-2>", "a\nb\n", "1:set/1=a ; 0:<1-2>/3=b",
     "set <1-2> "},
    {"range_with_one_bound_discarded", "set <5-> go", "a\nb\n", "1:set/1=a ; 1:go/1=b", "set go "},
    {"text_after_bracket_ignored", "[<0-7>]extra", "Count\n", "0:<0-7>/3?=Count", "[<0-7>] "},
    {"malformed_pieces_shift_help", "a[b] [a (ab x", "one\ntwo\n", "1:x/1=one", "x "},
    {"empty_brackets_malformed", "go []", "one\n", "1:go/1=one", "go "},
    {"bare_alternatives", "ab|cd", "first\nsecond\n", "0:ab/1=first,cd/1=second", "(ab|cd) "},
    {"grouped_alternatives", "(ab|cd)", "first\nsecond\n", "0:ab/1=first,cd/1=second",
     "(ab|cd) "},
    {"optional_alternatives", "[ab|cd]", "first\nsecond\n", "0:ab/1?=first,cd/1?=second",
     "[(ab|cd)] "},
    {"optional_group", "[(ab|cd)]", "first\nsecond\n", "0:ab/1?=first,cd/1?=second",
     "[(ab|cd)] "},
    {"address_placeholders", "A.B.C.D A:B:C:D:E:F A::B a.b.c.d", "v4\nmac\nv6\nx\n",
     "0:A.B.C.D/5=v4 ; 0:A:B:C:D:E:F/4=mac ; 0:A::B/6=v6 ; 0:", "A.B.C.D A:B:C:D:E:F A::B  "},
    {"dash_and_underscore_words_are_variables", "- _x", "a\nb\n", "1:-/2=a ; 1:_x/1=b", "- _x "},
    {"empty_help_lines_do_not_count", "one two", "first\n\nsecond", "1:one/1=first ; 1:two/1=second",
     "one two "},
    {"help_runs_out", "one two three", "first\n", "1:one/1=first ; 1:two/1=- ; 1:three/1=-",
     "one two three "},
    {"surplus_help_ignored", "enable", "Enable the config mode", "1:enable/1=Enable the config mode",
     "enable "},
    {"help_trimmed_of_blanks_and_tabs", "x", " \tpadded \t\n", "1:x/1=padded", "x "},
    {"nothing", "", "", "", ""},
};

class TemplateParse : public testing::TestWithParam<ParseCase> {};

TEST_P(TemplateParse, PositionsItemsHelpAndRendering) {
    const ParseCase &c = GetParam();
    cli_cmd_t *cmd = cli_cmd_new(3, noop, c.syntax, c.help);
    // Ends the test on null, because the checks below read through the pointer. They use EXPECT,
    // so a mismatch still reaches the release at the end.
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->privilege, 3);
    EXPECT_EQ(cmd->handler, &noop);
    EXPECT_EQ(describe(cmd), c.want);
    EXPECT_EQ(render(cmd), c.rendered);
    cli::detail::cmd_free(cmd);
}

INSTANTIATE_TEST_SUITE_P(Cases, TemplateParse, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase> &info) {
                             // The name becomes part of the test's name, where gtest takes only
                             // letters, digits and underscores and refuses duplicates; a new row
                             // has to keep to that.
                             return std::string(info.param.name);
                         });

// Result 0 comes with a tag and 1 without one. The parser trims the caller's buffer in place: "
// show\t" comes back as "show", while the refused pieces keep their text. "Mixed" counts as a
// success.
TEST(Template, PieceParserResults) {
    struct Case {
        const char *piece;
        uint32_t rc;
        const char *trimmed;
    } cases[] = {
        {"  show\t", 0, "show"}, {"a[b]", 1, "a[b]"}, {"[a", 1, "[a"},   {"(ab", 1, "(ab"},
        {"ab)", 1, "ab)"},       {"]", 1, "]"},       {"<3-x>", 1, "<3-x>"}, {"Mixed", 0, "Mixed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.piece);
        // The parser writes to its argument, so the literal is copied into an array. strcpy checks
        // no length; the longest piece here has 7 characters, and a new row may have at most 31.
        char buf[32];
        std::strcpy(buf, c.piece);
        cli_cmd_tag_t *tag = nullptr;
        EXPECT_EQ(cli_parser_cmd_tag(&tag, buf), c.rc);
        EXPECT_STREQ(buf, c.trimmed);
        EXPECT_EQ(tag != nullptr, c.rc == 0);
        if (tag != nullptr) {
            // A lone tag is released by hanging it in a command and freeing that. The command must
            // come from the heap because cmd_free releases it too, so the holder is copied into
            // malloc'd memory. The copy shares the vector's storage, which is why the holder is
            // not freed as well.
            cli_cmd_t holder{};
            cli_vector_init(&holder.tags);
            cli_vector_add(&holder.tags, tag);
            auto *owner = static_cast<cli_cmd_t *>(std::malloc(sizeof(cli_cmd_t)));
            *owner = holder;
            cli::detail::cmd_free(owner);
        }
    }
}

TEST(Template, NullArgumentsGiveTheAssertionMessage) {
    char piece[] = "x";
    cli_cmd_tag_t *tag = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(cli_parser_cmd_tag(nullptr, piece), 3u);
    EXPECT_EQ(cli_parser_cmd_tag(&tag, nullptr), 3u);
    EXPECT_EQ(cli_cmd_dump_str(nullptr), nullptr);
    // Only `data` is set, to a marker address. Given a null string, the splitter has to return
    // before it initialises the vector, so the marker must still be there afterwards.
    cli_vector_t v;
    v.data = reinterpret_cast<void **>(&tag);
    cli_split_string_with_token(&v, nullptr, " ");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(v.data, reinterpret_cast<void **>(&tag)); // left untouched
    const char *want = "cli_parser_cmd_tag() _";
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // first call's message comes first.
    EXPECT_EQ(out.rfind(want, 0), 0u) << out;
    EXPECT_NE(out.find("cli_cmd_dump_str() _"), std::string::npos);
    EXPECT_NE(out.find("cli_split_string_with_token() _"), std::string::npos);
    EXPECT_NE(out.find("_: assert fail\n"), std::string::npos);
}

TEST(Template, SplitSkipsEmptyFields) {
    // Passed without cli_vector_init because the splitter sets the vector up itself. Each result
    // is therefore freed before the next split, which would otherwise lose the earlier strings.
    cli_vector_t v;
    cli_split_string_with_token(&v, "::a::b:c::", ":");
    ASSERT_EQ(v.count, 3u);
    EXPECT_STREQ(static_cast<char *>(v.data[0]), "a");
    EXPECT_STREQ(static_cast<char *>(v.data[1]), "b");
    EXPECT_STREQ(static_cast<char *>(v.data[2]), "c");
    cli_free_str_vector(&v);
    // Each character of the last argument separates on its own: the line feed and the blank both
    // split, giving a, b and c.
    cli_split_string_with_token(&v, "a\nb c", "\n ");
    EXPECT_EQ(v.count, 3u);
    cli_free_str_vector(&v);
    cli_split_string_with_token(&v, "   ", " ");
    EXPECT_EQ(v.count, 0u);
    cli_free_str_vector(&v);
}

TEST(Template, CharTypes) {
    // The expected type is the character's index: '[' gives 0 and '|' gives 4. Characters without
    // a special role give 5, as 'a' and '<' do.
    const char *chars = "[]()|a";
    for (uint8_t i = 0; i < 6; ++i)
        EXPECT_EQ(cli_get_char_type(chars[i]), i) << chars[i];
    EXPECT_EQ(cli_get_char_type('<'), 5);
}

TEST(Template, DiagnosticDump) {
    // Three positions share two help lines, so x ends up with a null help, printed as "(null)".
    // Its brackets also give it key 0, though it has type 1 like show.
    cli_cmd_t *cmd = cli_cmd_new(1, noop, "show <0-1> [x]", "Show\nFlag\n");
    testing::internal::CaptureStdout();
    cli_cmd_dump(cmd);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "key = 1 \n\tf:1 show\t-\tShow \n"
              "key = 0 \n\tf:3 <0-1>\t-\tFlag \n"
              "key = 0 \n\tf:1 x\t-\t(null) \n");
    cli::detail::cmd_free(cmd);
}

TEST(Template, OutOfMemoryGivesNullOrDropsThePiece) {
    // The template itself cannot be allocated.
    cli::detail::mem_fail_after(0);
    EXPECT_EQ(cli_cmd_new(1, noop, "show error", "a\nb\n"), nullptr);
    cli::detail::mem_fail_after(-1);

    // Failing each later allocation in turn never crashes and leaves a
    // template that holds a prefix of what it should.
    for (long n = 1; n < 40; ++n) {
        // Lets n allocations through before the failure, so starting at 1 gets past the template
        // itself. Once n exceeds what the call needs, the template is built whole.
        cli::detail::mem_fail_after(n);
        cli_cmd_t *cmd = cli_cmd_new(1, noop, "show error <0-1>", "a\nb\nc\n");
        cli::detail::mem_fail_after(-1);
        if (cmd != nullptr) {
            EXPECT_LE(cmd->tags.count, 3u);
        }
        // Stands outside the null check, so it relies on cmd_free accepting null.
        cli::detail::cmd_free(cmd);
    }
}

} // namespace
