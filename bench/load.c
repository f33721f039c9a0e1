/*
 * vx-cli-bench-load: a library's start-up from before the loader maps it.
 *
 * The benchmark's other start-up children already have the library loaded
 * with the program, so they see neither the loader's work (mapping the
 * library, binding its symbols, relocating its pointers) nor the pages it
 * makes private.  This program links neither library: it loads the
 * dependencies first (a host has its C library and usually these), then
 * the library itself, then calls its initialisation, and reports each
 * step's wall time, heap (mallinfo2) and resident memory (VmRSS) on
 * descriptor 3, "key=value" a line, as the benchmark's children do:
 *
 *   vx-cli-bench-load [--dep LIB]... [--init FUNCTION] LIBRARY
 *
 * deps.time                 loading every --dep (RTLD_NOW | RTLD_GLOBAL)
 * lib.time, lib.heap, lib.rss_added     loading LIBRARY (RTLD_LAZY, as a
 *                                       program linked with it)
 * init.time, init.heap, init.rss_added  FUNCTION(), when given
 * total.time, total.heap, total.rss_added  both, when FUNCTION is given
 * peak_rss                  VmHWM at the end
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static uint64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static double heap_now(void) {
    struct mallinfo2 mi = mallinfo2();
    return (double)mi.uordblks + (double)mi.hblkhd;
}

/* A "Vm..." field of /proc/self/status in bytes, read without stdio. */
static double status_bytes(const char *field) {
    char buf[4096];
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return 0;
    buf[n] = '\0';
    size_t len = strlen(field);
    for (char *p = buf; (p = strstr(p, field)) != NULL; p += len)
        if ((p == buf || p[-1] == '\n') && p[len] == ':')
            return (double)strtoull(p + len + 1, NULL, 10) * 1024;
    return 0;
}

struct point {
    uint64_t t;
    double heap, rss;
};

/* Before a step the clock is read last, after it first. */
static struct point before(void) {
    struct point p;
    p.rss = status_bytes("VmRSS");
    p.heap = heap_now();
    p.t = now_ns();
    return p;
}

static struct point after(void) {
    struct point p;
    p.t = now_ns();
    p.heap = heap_now();
    p.rss = status_bytes("VmRSS");
    return p;
}

static char report[2048];
static size_t used;

static void put(const char *key, double value) {
    int n = snprintf(report + used, sizeof report - used, "%s=%.17g\n", key, value);
    if (n > 0 && (size_t)n < sizeof report - used)
        used += (size_t)n;
}

static void put_step(const char *step, struct point a, struct point b) {
    char key[64];
    snprintf(key, sizeof key, "%s.time", step);
    put(key, (double)(b.t - a.t));
    snprintf(key, sizeof key, "%s.heap", step);
    put(key, b.heap - a.heap);
    snprintf(key, sizeof key, "%s.rss_added", step);
    put(key, b.rss - a.rss);
}

int main(int argc, char **argv) {
    const char *init = NULL;
    const char *library = NULL;
    const char *deps[16];
    int ndeps = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--dep") == 0 && i + 1 < argc && ndeps < 16)
            deps[ndeps++] = argv[++i];
        else if (strcmp(argv[i], "--init") == 0 && i + 1 < argc)
            init = argv[++i];
        else
            library = argv[i];
    }
    if (library == NULL) {
        fprintf(stderr, "usage: %s [--dep LIB]... [--init FUNCTION] LIBRARY\n", argv[0]);
        return 2;
    }
    uint64_t t0 = now_ns();
    for (int i = 0; i < ndeps; ++i)
        if (dlopen(deps[i], RTLD_NOW | RTLD_GLOBAL) == NULL) {
            fprintf(stderr, "%s\n", dlerror());
            return 1;
        }
    put("deps.time", (double)(now_ns() - t0));

    struct point a = before();
    void *lib = dlopen(library, RTLD_LAZY | RTLD_LOCAL);
    struct point b = after();
    if (lib == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    put_step("lib", a, b);
    if (init != NULL) {
        uint32_t (*fn)(void) = (uint32_t(*)(void))dlsym(lib, init);
        if (fn == NULL) {
            fprintf(stderr, "%s\n", dlerror());
            return 1;
        }
        struct point c = before();
        fn();
        struct point d = after();
        put_step("init", c, d);
        /* Without the measurements between the two steps. */
        put("total.time", (double)((b.t - a.t) + (d.t - c.t)));
        put("total.heap", (b.heap - a.heap) + (d.heap - c.heap));
        put("total.rss_added", (b.rss - a.rss) + (d.rss - c.rss));
    }
    put("peak_rss", status_bytes("VmHWM"));
    for (size_t off = 0; off < used;) {
        ssize_t n = write(3, report + off, used - off);
        if (n <= 0)
            return 1;
        off += (size_t)n;
    }
    return 0;
}
