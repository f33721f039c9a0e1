// Registered templates come from the compact store: their structure must
// be exactly cli_cmd_new()'s, and identical positions are shared.
#include <gtest/gtest.h>

#include <string>

#include "core/alloc.hpp"
#include "core/template.hpp"
#include "core/template_store.hpp"
#include "vx-cli/cli_cmd.h"
#include "vx-cli/cli_node.h"
#include "vx-cli/cli_str.h"

namespace {

// Never run; it supplies a handler that is not null and whose address can be compared.
cli_err_t noop(cli_shell_t *, uint32_t, char **) { return 0; }

// Every field of a template, positions and items in order.
std::string picture(const cli_cmd_t *cmd) {
    std::string out = "pri=" + std::to_string(cmd->privilege) + " n=" + std::to_string(cmd->tags.count);
    for (uint32_t t = 0; t < cmd->tags.count; ++t) {
        auto *tag = static_cast<const cli_cmd_tag_t *>(cmd->tags.data[t]);
        out += " | k" + std::to_string(tag->is_keyword) + " c" + std::to_string(tag->items.count);
        for (uint32_t j = 0; j < tag->items.count; ++j) {
            auto *item = static_cast<const cli_cmd_tag_item_t *>(tag->items.data[j]);
            // Help text is put in quotes so that an empty string, '', differs from a missing one,
            // null. Two templates with equal pictures therefore agree in that respect too.
            out += " [" + std::string(item->text) + "/" + std::to_string(item->type) + "/" +
                   std::to_string(item->optional) + "/" +
                   (item->help != nullptr ? "'" + std::string(item->help) + "'" : "null") + "]";
        }
    }
    return out;
}

// Besides ordinary commands the rows hold malformed pieces, nested and empty brackets, repeated
// blanks and tabs, and help with fewer or more lines than there are positions. Both builders have
// to treat these oddities alike.
const struct {
    const char *syntax;
    const char *help;
} kTemplates[] = {
    {"reg_op field REGISTER <0-31> <0-31> [<0-0xffffffff>]",
     "Register operate\nField operate\nRegister address\nMSB\nLSB\nValue\n"},
    {"user add <1-3> NAME  PASSWORD", "User management\nAdd User \nPri \nName\nPassword \n"},
    {"ni_xaui_xgxs_intr_cfg <0-0xf> Tx_SyncDet0 <0-0xffffffff> ", "a\nb\nc\nd\n"},
    {"show <name> <1-x> <5->", "Show\nName\n"},
    {"[<0-7>]extra a[b] [a (ab x", "Count\none\n"},
    {"ab|cd (ef|gh) [ij|kl] [(mn|op)] go []", "1\n2\n3\n4\n5\n6\n7\n8\n9\n"},
    {"A.B.C.D A:B:C:D:E:F A::B a.b.c.d - _x", "v4\nmac\nv6\nx\ny\nz\n"},
    {"one two three", "first\n\n  \n"},
    {"\t tabbed\t  piece\t", " \thelp \t\nnext"},
    {"", ""},
    {"   ", "\n\n"},
};

// Each row is built by both parsers and compared by picture and by dump string. The stored
// templates all belong to one batch, which ends after the loop, so positions and strings shared
// between rows must not change any of them.
TEST(TemplateStore, BuildsExactlyWhatCliCmdNewBuilds) {
    for (const auto &t : kTemplates) {
        SCOPED_TRACE(t.syntax);
        cli_cmd_t *plain = cli_cmd_new(3, noop, t.syntax, t.help);
        cli_cmd_t *stored = nullptr;
        ASSERT_EQ(cli::detail::store_cmd_new(3, noop, t.syntax, t.help, &stored),
                  cli::detail::store_result::ok);
        EXPECT_EQ(picture(stored), picture(plain));
        EXPECT_EQ(stored->handler, &noop);
        char *a = cli_cmd_dump_str(plain);
        char *b = cli_cmd_dump_str(stored);
        EXPECT_STREQ(a, b);
        cli_strfree(a);
        cli_strfree(b);
        // Only the plain template goes to cmd_free(). A stored one may share its positions and
        // strings with others of the batch, as the next test shows.
        cli::detail::cmd_free(plain);
    }
    cli::detail::store_end_batch();
}

// Sharing is tested by comparing addresses, not contents. A position is shared when both its text
// and its help agree: <0-0xf> with "device ID" is one object in a and b, but a separate one in c,
// whose help differs.
TEST(TemplateStore, IdenticalPositionsAreSharedWithinABatch) {
    cli_cmd_t *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
    ASSERT_EQ(cli::detail::store_cmd_new(1, noop, "set <0-0xf> x", "Set\ndevice ID \nX\n", &a),
              cli::detail::store_result::ok);
    ASSERT_EQ(cli::detail::store_cmd_new(1, noop, "get <0-0xf> y", "Get\ndevice ID \nY\n", &b),
              cli::detail::store_result::ok);
    // The same text with another help line is another position.
    ASSERT_EQ(cli::detail::store_cmd_new(1, noop, "get <0-0xf>", "Get\ndevice information \n", &c),
              cli::detail::store_result::ok);
    EXPECT_EQ(a->tags.data[1], b->tags.data[1]);
    EXPECT_NE(b->tags.data[1], c->tags.data[1]);
    EXPECT_NE(a->tags.data[0], b->tags.data[0]);
    // Strings are shared too: the keyword "get" of b and c.
    auto text = [](cli_cmd_t *cmd, int t) {
        // Returns the address of the first item's text at position t, so the comparison below is
        // between pointers and proves that one string serves both commands.
        return static_cast<cli_cmd_tag_item_t *>(static_cast<cli_cmd_tag_t *>(cmd->tags.data[t])->items.data[0])->text;
    };
    EXPECT_EQ(text(b, 0), text(c, 0));

    // Ends the batch before d is built from the same syntax and help as a; without this call d
    // could receive a's positions.
    cli::detail::store_end_batch();
    ASSERT_EQ(cli::detail::store_cmd_new(1, noop, "set <0-0xf> x", "Set\ndevice ID \nX\n", &d),
              cli::detail::store_result::ok);
    EXPECT_NE(a->tags.data[1], d->tags.data[1]); // a new batch shares nothing old
    // Reading a after its batch has ended is intended: templates outlive the batch in which they
    // were built.
    EXPECT_EQ(picture(a), picture(d));
    cli::detail::store_end_batch();
}

// The 70 words w0 to w69 exceed what the store takes, which it reports as too_large and not as an
// error of syntax. cli_node_add_cmd() must still register the command with all 70 positions, so
// the limit stays hidden from its callers.
TEST(TemplateStore, TooManyPositionsFallBackToTheOrdinaryParser) {
    ASSERT_EQ(cli_shell_ctrl_init(2), 0u);
    std::string syntax;
    for (int i = 0; i < 70; ++i)
        syntax += "w" + std::to_string(i) + " ";
    cli_cmd_t *stored = nullptr;
    EXPECT_EQ(cli::detail::store_cmd_new(1, noop, syntax.c_str(), "", &stored),
              cli::detail::store_result::too_large);
    EXPECT_EQ(cli_node_add_cmd(1, 1, noop, syntax.c_str(), ""), 0u);
    auto *cmd = static_cast<cli_cmd_t *>(cli_node_get_by_id(1)->cmds.data[0]);
    EXPECT_EQ(cmd->tags.count, 70u);
}

// A shortage of memory is reported with the same words as a syntax error and the return code 1,
// which differs from the 3 for bad arguments. The message alone does not tell the two causes
// apart.
TEST(TemplateStore, NoMemoryFailsTheRegistrationWithItsMessage) {
    ASSERT_EQ(cli_shell_ctrl_init(2), 0u);
    testing::internal::CaptureStdout();
    cli::detail::mem_fail_after(0);
    EXPECT_EQ(cli_node_add_cmd(1, 1, noop, "brand new words", "a\nb\nc\n"), 1u);
    // Allocation is restored before the checks that follow, as the setting would otherwise reach
    // later tests.
    cli::detail::mem_fail_after(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cmd brand new words format is not correct\n");
}

} // namespace
