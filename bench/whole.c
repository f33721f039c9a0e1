/*
 * The programs of the whole-process start-up: exec to exit of a C host.
 *
 * One source, three programs (bench/CMakeLists.txt):
 *   vx-cli-bench-empty    nothing: the floor every program pays
 *   vx-cli-bench-chost    linked with libvx-cli.so, calls cli_product_init()
 *   vx-cli-bench-libcli   libcli linked statically, calls cli_init(); its
 *                         shared model's registration is measured apart
 *                         (startup.cpp) and added
 *
 * Run without arguments it only does that and exits (the benchmark times
 * the whole process).  With one argument it also writes its resident
 * memory at the end, "rss=BYTES", on descriptor 3.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#if defined(VX_WHOLE_CHOST)
#include <vx-cli/cli.h>
#elif defined(VX_WHOLE_LIBCLI)
#include <libcli.h>
#endif

static void report_rss(void) {
    char buf[4096];
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return;
    buf[n] = '\0';
    const char *p = strstr(buf, "\nVmRSS:");
    if (p == NULL)
        return;
    char out[64];
    int len = snprintf(out, sizeof out, "rss=%llu\n", strtoull(p + 7, NULL, 10) * 1024ull);
    if (write(3, out, (size_t)len) != len)
        _exit(1);
}

int main(int argc, char **argv) {
    (void)argv;
#if defined(VX_WHOLE_CHOST)
    cli_product_init();
#elif defined(VX_WHOLE_LIBCLI)
    struct cli_def *cli = cli_init();
    if (cli == NULL)
        return 1;
#endif
    if (argc > 1)
        report_rss();
    return 0;
}
