// What the load tests' answers are made of: the prompts and bounds that
// the answers hold, the scale read from the environment, and the text
// helpers that show where two answers differ.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vx_load {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

const std::string kTooMany = "Too many sessions, try again later\r\n";
inline const std::string kRoot = "Valdrex>";
inline const std::string kEnable = "Valdrex#";
inline const std::string kConfig = "Valdrex(config)#";
inline const std::string kAal = "Valdrex(config-aal)#";
inline const std::string kTm = "Valdrex(config-aal-l3_tm)#";
inline const std::string kL2 = "Valdrex(config-aal-ni_l2)#";
inline const std::string kCls = "Valdrex(config-aal-l3_cls)#";
// The most characters a line holds; every key beyond rings the bell.
inline constexpr std::size_t kLineMax = 512;
// Node 25 (l3_cls) has 1,309 commands besides the ones every node has.
inline constexpr std::size_t kClsCommands = 1309;
// The longest wait for one answer: a lost answer shows as this passing.
inline constexpr milliseconds kAnswerLimit = 30000ms;

// --- Scale --------------------------------------------------------------------

inline unsigned env_number(const char *name, unsigned fallback, unsigned low, unsigned high) {
    const char *text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char *end = nullptr;
    unsigned long n = std::strtoul(text, &end, 10);
    if (*end != '\0' || n < low || n > high) {
        std::fprintf(stderr, "load: %s=%s is not a number from %u to %u; %u is used\n", name, text,
                     low, high, fallback);
        return fallback;
    }
    return static_cast<unsigned>(n);
}

// --- Text -----------------------------------------------------------------------

inline std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", v);
    return text;
}

// Bytes as a C string literal would show them, cut to `max` characters.
inline std::string shown(std::string_view bytes, std::size_t max = 160) {
    std::string out;
    for (unsigned char c : bytes.substr(0, max)) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (c >= 32 && c < 127)
            out += static_cast<char>(c);
        else {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\x%02x", c);
            out += esc;
        }
    }
    if (bytes.size() > max)
        out += "...(" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

// Where two texts first differ, with a little of each from there.
inline std::string difference(const std::string &want, const std::string &got) {
    std::size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at])
        ++at;
    std::size_t from = at > 40 ? at - 40 : 0;
    return "at byte " + std::to_string(at) + " of " + std::to_string(want.size()) + ": wanted \"" +
           shown(std::string_view(want).substr(from), 120) + "\", got \"" +
           shown(std::string_view(got).substr(from), 120) + "\"";
}

inline std::size_t count_of(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace vx_load
