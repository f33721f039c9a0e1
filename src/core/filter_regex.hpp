// A filter's regular expression, compiled to a small program and run by
// following every way through it at once (a Thompson simulation): a line
// costs at most one step per instruction per byte, and the memory is fixed
// when the expression is compiled.  The expression is bounded before it
// costs anything: each count of a repetition ("{m,n}") is at most
// kMaxCount, the program the repetitions expand to (nested ones multiply)
// at most the budget the caller gives, parentheses nest at most kMaxDepth
// deep, and a back-reference ("\1") is refused, since no program of this
// kind matches one.
//
// The syntax is POSIX extended as glibc's regcomp takes it in the C locale
// (bytes, no collation): . [] [^] with ranges, [:class:] and one-character
// [.c.] and [=c=], ^ $ ( ) | * + ? {m} {m,} {m,n} {,n}, \ before any other
// character for that character, and the GNU \w \W \s \S \b \B \< \> \` \'.
// Matching is a search anywhere in the text, for a yes or no.  No I/O.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cli::detail {

struct regex_insn;

class filter_regex {
  public:
    static constexpr uint32_t kMaxCount = 255;
    static constexpr uint32_t kMaxDepth = 32;

    filter_regex() = default;
    ~filter_regex() { clear(); }
    filter_regex(const filter_regex &) = delete;
    filter_regex &operator=(const filter_regex &) = delete;

    // Compiles the expression into a program of at most `budget`
    // instructions.  0, or the regcomp error code of a malformed
    // expression (REG_EBRACK...; its text from regerror), or -1 with
    // `why` saying which bound refused it or that memory ran out.
    int compile(const char *pattern, bool icase, uint32_t budget, const char **why) noexcept;
    void clear() noexcept;

    // The instructions of the program (0 when none is compiled).
    uint32_t size() const noexcept { return size_; }

    // The expression matches somewhere in the text (len bytes).
    bool matches(const char *text, std::size_t len) const noexcept;

  private:
    regex_insn *prog_ = nullptr;
    uint8_t (*sets_)[32] = nullptr;
    uint32_t size_ = 0;
    // The simulation's working memory, sized by the program: two lists of
    // instructions and the step each was last added in.
    uint16_t *lists_ = nullptr;
    uint32_t *seen_ = nullptr;
    // The bytes a match can begin with, and whether the search may skip to
    // the next of them when no match is under way (not when a match can
    // be empty).
    uint8_t first_[32] = {};
    bool skip_ = false;

    void find_first_bytes() noexcept;
};

} // namespace cli::detail
