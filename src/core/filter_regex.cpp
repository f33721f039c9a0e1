// A filter's regular expression: the parser that bounds and compiles it,
// and the simulation that runs it.
//
// The program's jumps are relative to the instruction that jumps, so a
// piece of program can be moved or copied as it is: a repetition copies
// its operand's instructions, and an alternative or a loop inserts one
// before them.
#include "core/filter_regex.hpp"

#include <regex.h>

#include <cstdlib>
#include <cstring>

#include "core/alloc.hpp"

namespace cli::detail {

enum class op : uint8_t { set, split, jmp, assert_at, match };
enum class at : uint8_t { line_begin, line_end, word_edge, not_word_edge, word_begin, word_end };

struct regex_insn {
    op code;
    at where;    // assert_at
    uint16_t set; // set: the byte set
    int16_t x;   // split, jmp: the next instruction, relative
    int16_t y;   // split: the other one
};

namespace {

bool word_byte(int c) noexcept {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct char_class {
    const char *name;
    int (*test)(int) noexcept;
};

bool in_range(int c, int lo, int hi) noexcept {
    return c >= lo && c <= hi;
}
int is_upper(int c) noexcept { return in_range(c, 'A', 'Z'); }
int is_lower(int c) noexcept { return in_range(c, 'a', 'z'); }
int is_digit(int c) noexcept { return in_range(c, '0', '9'); }
int is_alpha(int c) noexcept { return is_upper(c) || is_lower(c); }
int is_alnum(int c) noexcept { return is_alpha(c) || is_digit(c); }
int is_xdigit(int c) noexcept { return is_digit(c) || in_range(c, 'a', 'f') || in_range(c, 'A', 'F'); }
int is_space(int c) noexcept { return c == ' ' || in_range(c, '\t', '\r'); }
int is_blank(int c) noexcept { return c == ' ' || c == '\t'; }
int is_cntrl(int c) noexcept { return c < 32 || c == 127; }
int is_print(int c) noexcept { return in_range(c, 32, 126); }
int is_graph(int c) noexcept { return in_range(c, 33, 126); }
int is_punct(int c) noexcept { return is_graph(c) && !is_alnum(c); }

// The classes of the C locale.
const char_class kClasses[] = {
    {"alnum", is_alnum}, {"alpha", is_alpha}, {"blank", is_blank}, {"cntrl", is_cntrl},
    {"digit", is_digit}, {"graph", is_graph}, {"lower", is_lower}, {"print", is_print},
    {"punct", is_punct}, {"space", is_space}, {"upper", is_upper}, {"xdigit", is_xdigit},
};

using byte_set = uint8_t[32];

void add(byte_set s, int c) noexcept {
    s[c >> 3] = static_cast<uint8_t>(s[c >> 3] | (1u << (c & 7)));
}
bool has(const byte_set s, int c) noexcept {
    return (s[c >> 3] >> (c & 7)) & 1u;
}

struct parser {
    const char *p;
    const char *end;
    bool icase;
    uint32_t budget;
    regex_insn *code; // budget instructions
    regex_insn *copy; // a repeated operand, budget instructions
    uint32_t n = 0;
    byte_set *sets; // one per byte of the expression at most
    uint32_t set_count = 0;
    int error = 0;
    const char *why = nullptr;

    bool fail(int code_of_error) noexcept {
        error = code_of_error;
        return false;
    }
    bool refuse(const char *reason) noexcept {
        error = -1;
        why = reason;
        return false;
    }
    bool room(uint64_t more) noexcept {
        return n + more <= budget ||
               refuse("Regular expression too big once its repetitions are expanded");
    }
    bool emit(regex_insn insn) noexcept {
        if (!room(1))
            return false;
        code[n++] = insn;
        return true;
    }
    uint8_t *new_set() noexcept {
        std::memset(sets[set_count], 0, sizeof(byte_set));
        return sets[set_count++];
    }
    bool emit_set(uint8_t *s, bool negate) noexcept {
        if (icase)
            for (int c = 'a'; c <= 'z'; ++c)
                if (has(s, c) || has(s, c - 'a' + 'A')) {
                    add(s, c);
                    add(s, c - 'a' + 'A');
                }
        if (negate)
            for (auto i = 0u; i < sizeof(byte_set); ++i)
                s[i] = static_cast<uint8_t>(~s[i]);
        return emit({op::set, at::line_begin, static_cast<uint16_t>(set_count - 1), 0, 0});
    }
    bool emit_char(int c) noexcept {
        uint8_t *s = new_set();
        add(s, c);
        return emit_set(s, false);
    }

    bool alternatives(uint32_t depth) noexcept;
    bool branch(uint32_t depth) noexcept;
    bool piece(uint32_t depth) noexcept;
    bool atom(uint32_t depth, bool &anchor) noexcept;
    bool bracket() noexcept;
    bool bracket_point(int &c) noexcept;
    int32_t number(char &stop) noexcept;
    bool interval(uint32_t &min, uint32_t &max, bool &unbounded) noexcept;
    bool repeat(uint32_t start, uint32_t min, uint32_t max, bool unbounded) noexcept;
};

// Alternatives: SPLIT to each one and to the next SPLIT, and from the end
// of each a JMP to the end of the last.  The JMPs wait for that end linked
// through their x.
bool parser::alternatives(uint32_t depth) noexcept {
    uint32_t start = n;
    int32_t pending = -1;
    if (!branch(depth))
        return false;
    while (p < end && *p == '|') {
        ++p;
        if (!room(2))
            return false;
        std::memmove(code + start + 1, code + start, (n - start) * sizeof(regex_insn));
        ++n;
        code[start] = {op::split, at::line_begin, 0, 1, static_cast<int16_t>(n + 1 - start)};
        code[n] = {op::jmp, at::line_begin, 0, static_cast<int16_t>(pending), 0};
        pending = static_cast<int32_t>(n++);
        start = n;
        if (!branch(depth))
            return false;
    }
    while (pending >= 0) {
        const int32_t next = code[pending].x;
        code[pending].x = static_cast<int16_t>(static_cast<int32_t>(n) - pending);
        pending = next;
    }
    return true;
}

bool parser::branch(uint32_t depth) noexcept {
    while (p < end && *p != '|' && !(*p == ')' && depth > 0))
        if (!piece(depth))
            return false;
    return true;
}

// The number of an interval, up to its "}" or "," (stop; NUL when the
// expression ends first): -1 when there is none, -2 when something else is
// in the way or the expression ends.
int32_t parser::number(char &stop) noexcept {
    int32_t value = -1;
    while (true) {
        if (p == end) {
            stop = '\0';
            return -2;
        }
        const char c = *p++;
        if (c == '}' || c == ',') {
            stop = c;
            return value;
        }
        if (c == '\\') {
            if (p < end)
                ++p;
            value = -2;
        } else if (c >= '0' && c <= '9' && value != -2) {
            value = value == -1 ? c - '0' : value * 10 + (c - '0');
            if (value > static_cast<int32_t>(filter_regex::kMaxCount))
                value = filter_regex::kMaxCount + 1;
        } else {
            value = -2;
        }
    }
}

// An interval after its "{": "{m}", "{m,}", "{m,n}" or "{,n}", judged as
// regcomp judges it.
bool parser::interval(uint32_t &min, uint32_t &max, bool &unbounded) noexcept {
    char stop = '\0';
    int32_t low = number(stop);
    if (low == -1) {
        if (stop != ',')
            return fail(REG_BADBR); // "{}"
        low = 0;
    }
    int32_t high = -2;
    if (low != -2)
        high = stop == '}' ? low : stop == ',' ? number(stop) : -2;
    if (low == -2 || high == -2)
        return fail(stop == '\0' ? REG_EBRACE : REG_BADBR);
    if ((high != -1 && low > high) || stop != '}')
        return fail(REG_BADBR);
    if (low > static_cast<int32_t>(filter_regex::kMaxCount) ||
        high > static_cast<int32_t>(filter_regex::kMaxCount))
        return refuse("Repetition count over 255");
    min = static_cast<uint32_t>(low);
    unbounded = high == -1;
    max = unbounded ? min : static_cast<uint32_t>(high);
    return true;
}

bool parser::piece(uint32_t depth) noexcept {
    const uint32_t start = n;
    bool anchor = false;
    if (!atom(depth, anchor))
        return false;
    while (p < end && (*p == '*' || *p == '+' || *p == '?' || *p == '{')) {
        // An anchor takes no repetition: the operator begins nothing.
        if (anchor)
            return fail(REG_BADRPT);
        const char c = *p++;
        uint32_t min = 0;
        uint32_t max = 0;
        bool unbounded = false;
        if (c == '*') {
            unbounded = true;
        } else if (c == '+') {
            min = 1;
            unbounded = true;
        } else if (c == '?') {
            max = 1;
        } else if (!interval(min, max, unbounded)) {
            return false;
        }
        if (!repeat(start, min, max, unbounded))
            return false;
    }
    return true;
}

// The operand code[start..n) repeated: min copies, then a loop on one more
// copy, or max - min copies each of which may be skipped.  "x+" is "x x*",
// two copies, as regcomp builds it: its tree doubles with each "+" stacked
// on another repetition, and so does this program, so that the budget
// bounds regcomp's work too.
bool parser::repeat(uint32_t start, uint32_t min, uint32_t max, bool unbounded) noexcept {
    const uint32_t s = n - start;
    uint64_t size = static_cast<uint64_t>(min) * s;
    if (unbounded)
        size += s + 2;
    else
        size += static_cast<uint64_t>(max - min) * (s + 1);
    if (size > s && !room(size - s))
        return false;
    std::memcpy(copy, code + start, s * sizeof(regex_insn));
    n = start;
    const auto append = [&] {
        std::memcpy(code + n, copy, s * sizeof(regex_insn));
        n += s;
    };
    for (uint32_t i = 0; i < min; ++i)
        append();
    if (unbounded) {
        code[n++] = {op::split, at::line_begin, 0, 1, static_cast<int16_t>(s + 2)};
        append();
        code[n] = {op::jmp, at::line_begin, 0, static_cast<int16_t>(-static_cast<int32_t>(s + 1)), 0};
        ++n;
    } else {
        for (uint32_t i = min; i < max; ++i) {
            code[n++] = {op::split, at::line_begin, 0, 1, static_cast<int16_t>(s + 1)};
            append();
        }
    }
    return true;
}

bool parser::atom(uint32_t depth, bool &anchor) noexcept {
    const char c = *p++;
    switch (c) {
    case '(':
        if (depth + 1 > filter_regex::kMaxDepth)
            return refuse("Parentheses nested over 32 deep");
        if (!alternatives(depth + 1))
            return false;
        if (p == end)
            return fail(REG_EPAREN);
        ++p;
        return true;
    case '*':
    case '+':
    case '?':
    case '{':
        return fail(REG_BADRPT);
    case '.': {
        uint8_t *s = new_set();
        std::memset(s, 0xff, sizeof(byte_set));
        s[0] = 0xfe; // not the NUL byte
        return emit_set(s, false);
    }
    case '[':
        return bracket();
    case '^':
    case '$':
        anchor = true;
        return emit({op::assert_at, c == '^' ? at::line_begin : at::line_end, 0, 0, 0});
    case '\\': {
        if (p == end)
            return fail(REG_EESCAPE);
        const char e = *p++;
        if (e >= '1' && e <= '9')
            return refuse("Back-references are not accepted");
        at where = at::line_begin;
        switch (e) {
        case 'w':
        case 'W':
        case 's':
        case 'S': {
            uint8_t *s = new_set();
            for (int b = 0; b < 256; ++b)
                if (e == 'w' || e == 'W' ? word_byte(b) : is_space(b))
                    add(s, b);
            return emit_set(s, e == 'W' || e == 'S');
        }
        case 'b': where = at::word_edge; break;
        case 'B': where = at::not_word_edge; break;
        case '<': where = at::word_begin; break;
        case '>': where = at::word_end; break;
        case '`': where = at::line_begin; break;
        case '\'': where = at::line_end; break;
        default:
            return emit_char(static_cast<unsigned char>(e));
        }
        anchor = true;
        return emit({op::assert_at, where, 0, 0, 0});
    }
    default:
        return emit_char(static_cast<unsigned char>(c));
    }
}

// One end of a range: a byte, or a collating symbol "[.c.]" of one byte.
bool parser::bracket_point(int &c) noexcept {
    if (end - p >= 2 && p[0] == '[' && p[1] == '.') {
        if (end - p >= 5 && p[3] == '.' && p[4] == ']') {
            c = static_cast<unsigned char>(p[2]);
            p += 5;
            return true;
        }
        const char *close = p + 2;
        while (close + 1 < end && !(close[0] == '.' && close[1] == ']'))
            ++close;
        return fail(close + 1 < end ? REG_ECOLLATE : REG_EBRACK);
    }
    c = static_cast<unsigned char>(*p++);
    return true;
}

bool parser::bracket() noexcept {
    uint8_t *s = new_set();
    bool negate = false;
    if (p < end && *p == '^') {
        negate = true;
        ++p;
    }
    if (p == end)
        return fail(REG_BADPAT); // as regcomp says of a "[" that ends the expression
    bool first = true;
    while (true) {
        if (p == end)
            return fail(REG_EBRACK);
        if (*p == ']' && !first)
            break;
        first = false;
        if (p + 1 < end && p[0] == '[' && (p[1] == ':' || p[1] == '=')) {
            const char kind = p[1];
            const char *name = p + 2;
            const char *close = name;
            while (close + 1 < end && !(close[0] == kind && close[1] == ']'))
                ++close;
            if (close + 1 >= end)
                return fail(REG_EBRACK);
            const std::size_t len = static_cast<std::size_t>(close - name);
            p = close + 2;
            if (kind == '=') {
                if (len != 1)
                    return fail(REG_ECOLLATE);
                add(s, static_cast<unsigned char>(*name));
                continue;
            }
            const char_class *found = nullptr;
            for (const char_class &k : kClasses)
                if (std::strlen(k.name) == len && std::memcmp(k.name, name, len) == 0)
                    found = &k;
            if (found == nullptr)
                return fail(REG_ECTYPE);
            for (int b = 0; b < 256; ++b)
                if (found->test(b))
                    add(s, b);
            continue;
        }
        int lo = 0;
        if (!bracket_point(lo))
            return false;
        if (p + 1 < end && *p == '-' && p[1] != ']') {
            ++p;
            int hi = 0;
            if (p + 1 < end && p[0] == '[' && (p[1] == ':' || p[1] == '='))
                return fail(REG_ERANGE);
            if (!bracket_point(hi))
                return false;
            if (hi < lo)
                return fail(REG_ERANGE);
            for (int b = lo; b <= hi; ++b)
                add(s, b);
        } else {
            add(s, lo);
        }
    }
    ++p;
    return emit_set(s, negate);
}

} // namespace

void filter_regex::clear() noexcept {
    std::free(prog_);
    std::free(sets_);
    std::free(lists_);
    std::free(seen_);
    prog_ = nullptr;
    sets_ = nullptr;
    lists_ = nullptr;
    seen_ = nullptr;
    size_ = 0;
}

int filter_regex::compile(const char *pattern, bool icase, uint32_t budget, const char **why) noexcept {
    clear();
    *why = nullptr;
    const std::size_t len = std::strlen(pattern);
    if (budget > 32000)
        budget = 32000; // the jumps are 16 bits
    parser ps{pattern, pattern + len, icase, budget, nullptr, nullptr, 0, nullptr};
    ps.code = static_cast<regex_insn *>(mem_malloc((budget + 1) * sizeof(regex_insn)));
    ps.copy = static_cast<regex_insn *>(mem_malloc((budget + 1) * sizeof(regex_insn)));
    ps.sets = static_cast<byte_set *>(mem_malloc((len + 1) * sizeof(byte_set)));
    int rc = 0;
    if (ps.code == nullptr || ps.copy == nullptr || ps.sets == nullptr) {
        rc = -1;
        *why = "Out of memory";
    } else if (!ps.alternatives(0) || !ps.emit({op::match, at::line_begin, 0, 0, 0})) {
        rc = ps.error;
        *why = ps.why;
    } else if (ps.p != ps.end) {
        rc = REG_EPAREN; // cannot happen: only a ')' inside parentheses stops the top level
    } else {
        size_ = ps.n;
        prog_ = static_cast<regex_insn *>(mem_malloc(size_ * sizeof(regex_insn)));
        sets_ = static_cast<byte_set *>(mem_malloc((ps.set_count + 1) * sizeof(byte_set)));
        lists_ = static_cast<uint16_t *>(mem_malloc(3 * size_ * sizeof(uint16_t)));
        seen_ = static_cast<uint32_t *>(mem_calloc(size_, sizeof(uint32_t)));
        if (prog_ == nullptr || sets_ == nullptr || lists_ == nullptr || seen_ == nullptr) {
            clear();
            rc = -1;
            *why = "Out of memory";
        } else {
            std::memcpy(prog_, ps.code, size_ * sizeof(regex_insn));
            std::memcpy(sets_, ps.sets, ps.set_count * sizeof(byte_set));
            find_first_bytes();
        }
    }
    std::free(ps.code);
    std::free(ps.copy);
    std::free(ps.sets);
    return rc;
}

void filter_regex::find_first_bytes() noexcept {
    // What the program reaches without a byte, every assertion taken to
    // hold: a superset of the ways a match can begin anywhere.
    std::memset(first_, 0, sizeof(first_));
    std::memset(seen_, 0, size_ * sizeof(uint32_t));
    uint16_t *stack = lists_;
    uint32_t depth = 0;
    skip_ = true;
    const auto push = [&](int32_t i) {
        if (seen_[i] == 0) {
            seen_[i] = 1;
            stack[depth++] = static_cast<uint16_t>(i);
        }
    };
    push(0);
    while (depth > 0) {
        const int32_t i = stack[--depth];
        const regex_insn &insn = prog_[i];
        switch (insn.code) {
        case op::set:
            for (auto b = 0u; b < sizeof(first_); ++b)
                first_[b] = static_cast<uint8_t>(first_[b] | sets_[insn.set][b]);
            break;
        case op::match:
            skip_ = false;
            break;
        case op::jmp:
            push(i + insn.x);
            break;
        case op::split:
            push(i + insn.y);
            push(i + insn.x);
            break;
        case op::assert_at:
            push(i + 1);
            break;
        }
    }
}

bool filter_regex::matches(const char *text, std::size_t len) const noexcept {
    if (prog_ == nullptr)
        return false;
    uint16_t *now = lists_;
    uint16_t *next = lists_ + size_;
    uint16_t *stack = lists_ + 2 * size_;
    uint32_t now_count = 0;
    // Each position's additions are marked with a step number of its own,
    // so that an instruction is added at most once per position.
    std::memset(seen_, 0, size_ * sizeof(uint32_t));
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    bool matched = false;
    // Adds the instruction and all it leads to without a byte, at position
    // pos of the text, to list (count entries).
    const auto add_thread = [&](uint16_t *list, uint32_t &count, uint32_t pc, std::size_t pos) {
        const uint32_t mark = static_cast<uint32_t>(pos) + 1;
        const int before = pos > 0 ? bytes[pos - 1] : -1;
        const int after = pos < len ? bytes[pos] : -1;
        const bool word_before = before >= 0 && word_byte(before);
        const bool word_after = after >= 0 && word_byte(after);
        // Marked when pushed: each instruction is on the stack once at most.
        uint32_t depth = 0;
        const auto push = [&](int32_t i) {
            if (seen_[i] != mark) {
                seen_[i] = mark;
                stack[depth++] = static_cast<uint16_t>(i);
            }
        };
        push(static_cast<int32_t>(pc));
        while (depth > 0) {
            const int32_t i = stack[--depth];
            const regex_insn &insn = prog_[i];
            switch (insn.code) {
            case op::set:
                list[count++] = static_cast<uint16_t>(i);
                break;
            case op::match:
                matched = true;
                return;
            case op::jmp:
                push(i + insn.x);
                break;
            case op::split:
                push(i + insn.y);
                push(i + insn.x);
                break;
            case op::assert_at: {
                bool holds = false;
                switch (insn.where) {
                case at::line_begin: holds = pos == 0; break;
                case at::line_end: holds = pos == len; break;
                case at::word_edge: holds = word_before != word_after; break;
                case at::not_word_edge: holds = word_before == word_after; break;
                case at::word_begin: holds = !word_before && word_after; break;
                case at::word_end: holds = word_before && !word_after; break;
                }
                if (holds)
                    push(i + 1);
                break;
            }
            }
        }
    };
    for (std::size_t pos = 0;; ++pos) {
        // With no match under way, none begins before a byte it can begin
        // with.
        if (skip_ && now_count == 0) {
            while (pos < len && !has(first_, bytes[pos]))
                ++pos;
            if (pos == len)
                return false;
        }
        // A match may begin at every position.
        add_thread(now, now_count, 0, pos);
        if (matched)
            return true;
        if (pos == len)
            return false;
        uint32_t next_count = 0;
        for (uint32_t k = 0; k < now_count; ++k) {
            const uint32_t i = now[k];
            if (has(sets_[prog_[i].set], bytes[pos])) {
                add_thread(next, next_count, i + 1, pos + 1);
                if (matched)
                    return true;
            }
        }
        uint16_t *swap = now;
        now = next;
        next = swap;
        now_count = next_count;
    }
}

} // namespace cli::detail
