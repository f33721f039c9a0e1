// Character classes of the template language (C locale, ASCII).
#pragma once

#include <string_view>

namespace cli::detail {

inline bool is_dec_char(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_hex_char(char c) noexcept {
    return is_dec_char(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool is_upper_char(char c) noexcept { return (c >= 'A' && c <= 'Z') || c == '_' || c == '-'; }
inline bool is_keyword_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || is_dec_char(c) || c == '_' || c == '-';
}
inline bool is_blank_or_tab(char c) noexcept { return c == ' ' || c == '\t'; }
// White space of the C locale, whatever locale the host has set.
inline bool is_c_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

template <typename Pred>
inline bool all_chars(std::string_view s, Pred pred) noexcept {
    for (char c : s)
        if (!pred(c))
            return false;
    return true;
}

inline bool is_upper_text(std::string_view s) noexcept { return all_chars(s, is_upper_char); }
inline bool is_keyword_text(std::string_view s) noexcept { return all_chars(s, is_keyword_char); }
// Decimal digits, or "0x"/"0X" and hexadecimal digits when longer than two.
inline bool is_digital_text(std::string_view s) noexcept {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        return all_chars(s.substr(2), is_hex_char);
    return all_chars(s, is_dec_char);
}

inline std::string_view trim_blanks(std::string_view s) noexcept {
    while (!s.empty() && is_blank_or_tab(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank_or_tab(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace cli::detail
