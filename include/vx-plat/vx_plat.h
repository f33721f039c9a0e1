/*
 * The platform library calls that vx-cli makes (libvx-plat-user.so).
 *
 * On the device the maker's platform library provides them; this tree
 * builds a small stand-in of the same name so that the CLI builds, runs
 * and is tested off the chip.
 */
#ifndef VX_PLAT_H
#define VX_PLAT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define VX_PLAT_NOTHROW noexcept
#else
#define VX_PLAT_NOTHROW
#endif

#if defined(__GNUC__)
#define VX_PLAT_EXPORT __attribute__((visibility("default")))
#define VX_PLAT_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define VX_PLAT_EXPORT
#define VX_PLAT_PRINTF(f, a)
#endif

/* The value of a decimal word, or of a "0x"/"0X" hexadecimal word. */
VX_PLAT_EXPORT int64_t vx_strtol(const char *word) VX_PLAT_NOTHROW;
/* Writes to the platform's console (standard error off the chip). */
VX_PLAT_PRINTF(1, 2)
VX_PLAT_EXPORT int vx_printf(const char *fmt, ...) VX_PLAT_NOTHROW;
/* Selects where the platform sends its event messages. */
VX_PLAT_EXPORT int32_t vx_event_dest_set(uint32_t dest) VX_PLAT_NOTHROW;

#ifdef __cplusplus
}
#endif

#endif /* VX_PLAT_H */
