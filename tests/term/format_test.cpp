// The terminal's own formatter gives exactly what vsnprintf gives for the
// forms it takes, and declines every other form without touching the
// caller's arguments.
#include <cstdarg>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "term/format.hpp"

namespace {

// Lengths are kept beside the texts because a declined format and an empty output both leave an
// empty string: only fast tells -1 from 0.
struct Result {
    int fast;
    std::string fast_text;
    int reference;
    std::string reference_text;
};

// Both formatters over the same arguments; cap is the room given to ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
Result both(std::size_t cap, const char *fmt, ...) {
    // Callers must keep cap within this size, since format_simple is told cap and not the real
    // size of the array.
    char fast[2048];
    char reference[2048];
    va_list ap;
    va_start(ap, fmt);
    // A va_list handed to a function may share its position with the caller's. The reference below
    // therefore comes out right only if this call leaves ap at the first argument, whether it
    // takes the format or declines it.
    int n = cli::detail::format_simple(fast, cap, fmt, ap);
    // The arguments are still there for the fallback.
    int r = std::vsnprintf(reference, sizeof reference, fmt, ap);
    va_end(ap);
    // The string is built from the length, not up to the first NUL, so "a%cb" with 0 compares as
    // three bytes. A negative length, or one that did not fit the array, gives an empty string.
    auto text = [](const char *buf, int len) {
        return len >= 0 && len < 2048 ? std::string(buf, static_cast<std::size_t>(len)) : std::string();
    };
    return {n, text(fast, n), r, text(reference, r)};
}
#pragma GCC diagnostic pop

TEST(FormatSimple, GivesWhatVsnprintfGives) {
    struct Case {
        const char *what;
        Result r;
    };
    const std::string long_text(300, 'x');
    // The smallest int is written as -2147483647 - 1 because 2147483648 does not fit an int, and
    // %d must be given one. "just fits" needs 5 bytes: four characters and the terminating NUL.
    const Case cases[] = {
        {"text alone", both(64, "no conversions")},
        {"the empty format", both(64, "")},
        {"a percent sign", both(64, "100%% sure")},
        {"prompt and line", both(64, "%s%s", "Valdrex(config)#", "show error 1")},
        {"empty strings", both(64, "[%s%s]", "", "")},
        {"a character", both(64, "%c", '*')},
        {"a NUL character", both(64, "a%cb", 0)},
        {"a byte above 127", both(64, "%c", 0xe9)},
        {"cursor movement", both(64, "%c[%dD", 27, 12)},
        {"zero", both(64, "%d", 0)},
        {"negative", both(64, "%d", -45)},
        {"the smallest int", both(64, "%d", -2147483647 - 1)},
        {"the largest int", both(64, "%d", 2147483647)},
        {"help row", both(128, "  %-*s\t- %s\r\n", 28, "show", "Show running state")},
        {"help row, long text", both(128, "  %-*s\t- %s\r\n", 28, "a_keyword_longer_than_the_column",
                                     "help")},
        {"right aligned", both(64, "%*s|", 6, "ab")},
        {"negative width aligns left", both(64, "%*s|", -6, "ab")},
        {"width 0", both(64, "%*s|", 0, "ab")},
        {"caret under a column", both(64, "%*s\n", 9, "^")},
        {"just fits", both(5, "%s", "abcd")},
        {"long string", both(1024, "%s!", long_text.c_str())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // For the empty format the texts would match even if it were declined; the lengths, -1
        // against 0, would not.
        EXPECT_EQ(c.r.fast, c.r.reference);
        EXPECT_EQ(c.r.fast_text, c.r.reference_text);
    }
}

TEST(FormatSimple, DeclinesOtherFormsAndWhatDoesNotFit) {
    struct Case {
        const char *what;
        Result r;
    };
    // The same "abcd" that is taken with 5 bytes is declined with 4, and with 0 even the empty
    // format is.
    const Case cases[] = {
        {"unsigned", both(64, "%u", 5u)},
        {"hexadecimal", both(64, "0x%08x", 0xbeefu)},
        {"long", both(64, "%ld", 5L)},
        {"fixed width", both(64, "%5d", 5)},
        {"fixed string width", both(64, "%-28s|", "x")},
        {"precision", both(64, "%.3s", "abcdef")},
        {"width on a number", both(64, "%*d", 4, 7)},
        {"a NULL string", both(64, "%s", static_cast<const char *>(nullptr))},
        {"a lone percent at the end", both(64, "50%")},
        {"one byte too long", both(4, "%s", "abcd")},
        {"padding too long", both(16, "%*s", 40, "x")},
        {"no room at all", both(0, "")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The reference is not compared here, as vsnprintf handles forms such as %u that ours
        // leaves to it.
        EXPECT_EQ(c.r.fast, -1) << "took \"" << c.r.fast_text << "\"";
    }
}

} // namespace
