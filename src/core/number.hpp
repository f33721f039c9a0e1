// Number reading without allocation, with the exact results of
// cli_str2num() (which reads "%llu", or "%llx" after a "0x" prefix).
#pragma once

#include <cstddef>
#include <cstdint>

namespace cli::detail {

// cli_str2num() of the n bytes at s (not necessarily terminated).
uint64_t str2num_n(const char *s, std::size_t n) noexcept;

// The value of n bytes that are plain decimal digits, or "0x"/"0X" and at
// least one hexadecimal digit, as cli_str2num() reads them; false for any
// other text.
bool plain_number(const char *s, std::size_t n, uint64_t &value) noexcept;

// The bounds of a range item "<lo-hi>": the text without its first and last
// characters split at "-" with empty fields skipped.  False when a field is
// missing.
bool range_bounds(const char *text, uint64_t &lo, uint64_t &hi) noexcept;

// The range item's check of a word (cli_param_check_range without the
// argument check).
bool range_accepts(const char *text, const char *word) noexcept;

// A plain number (as plain_number() takes it) from p up to the first byte
// equal to stop: its value, and the address of that byte; nullptr when the
// bytes before it are no plain number or the string ends first.
const char *plain_number_until(const char *p, char stop, uint64_t &value) noexcept;

} // namespace cli::detail
