// Number reading without allocation, with the exact results of
// cli_str2num() (which reads "%llu", or "%llx" after a "0x" prefix).
#pragma once

#include <cstddef>
#include <cstdint>

namespace cli::detail {

// cli_str2num() of the n bytes at s (not necessarily terminated).
uint64_t str2num_n(const char *s, std::size_t n) noexcept;

// False when the n bytes at s are a number (digits, or "0x" and hex digits)
// too large for 64 bits, which str2num_n() reads as the largest value.
bool number_fits(const char *s, std::size_t n) noexcept;

// The bounds of a range item "<lo-hi>": the text without its first and last
// characters split at "-" with empty fields skipped.  False when a field is
// missing.
bool range_bounds(const char *text, uint64_t &lo, uint64_t &hi) noexcept;

// The range item's check of a word (cli_param_check_range without the
// argument check).
bool range_accepts(const char *text, const char *word) noexcept;

// A plain number (decimal digits, or "0x"/"0X" and at least one hexadecimal
// digit) from p up to the first byte equal to stop: its value as
// str2num_n() reads it (the largest value when it is too large for 64 bits,
// which *overflow tells), and the address of that byte; nullptr when the
// bytes before it are no plain number or the string ends first.
const char *plain_number_until(const char *p, char stop, uint64_t &value, bool &overflow) noexcept;

} // namespace cli::detail
