/*
 * cli_vector_t: a growable array of pointers.
 *
 * A vector is embedded by value in its owner and passed by address.  It
 * stores pointers and never owns what they point to.  Capacity grows
 * 1, 4, 8, 16, 32, ...
 *
 * A capacity below the count means that the slots are borrowed: a constant
 * table (the commands of a node that the library built in advance) that
 * the vector never writes or frees.  Every change (add, set, delete, sort)
 * first copies the slots to the heap; free releases nothing then.
 */
#ifndef VX_CLI_VECTOR_H
#define VX_CLI_VECTOR_H

#include "cli_defs.h"

CLI_BEGIN_DECLS

typedef struct cli_vector_s {
    void **data;       /* the slots (heap, or borrowed), or NULL */
    uint32_t capacity; /* slots allocated */
    uint32_t count;    /* slots in use, always at the front */
} cli_vector_t;

/* Sets data to NULL, capacity and count to 0. */
CLI_EXPORT void cli_vector_init(cli_vector_t *v) CLI_NOTHROW;
/* Returns count. */
CLI_EXPORT uint32_t cli_vector_count(const cli_vector_t *v) CLI_NOTHROW;
/* Appends p.  Allocation failures are not reported: p is then not stored. */
CLI_EXPORT void cli_vector_add(cli_vector_t *v, void *p) CLI_NOTHROW;
/* Returns slot i, or NULL when i >= count. */
CLI_EXPORT void *cli_vector_get(const cli_vector_t *v, uint32_t i) CLI_NOTHROW;
/* Replaces slot i when i < count; otherwise does nothing. */
CLI_EXPORT void cli_vector_set(cli_vector_t *v, uint32_t i, void *p) CLI_NOTHROW;
/* Removes slot i when i < count, keeping the order of the others. */
CLI_EXPORT void cli_vector_delete(cli_vector_t *v, uint32_t i) CLI_NOTHROW;
/* Sorts the count slots with qsort(); size is the element size (8). */
CLI_EXPORT void cli_vector_qsort(cli_vector_t *v, uint32_t size,
                                 int (*cmp)(const void *, const void *)) CLI_NOTHROW;
/* Frees data and sets it to NULL; the pointed-to objects are not freed.
 * The vector must be initialised again before reuse. */
CLI_EXPORT void cli_vector_free(cli_vector_t *v) CLI_NOTHROW;

CLI_END_DECLS

#endif /* VX_CLI_VECTOR_H */
