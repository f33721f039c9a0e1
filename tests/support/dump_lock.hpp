// The kernel-log relay's dump file is one fixed path, /tmp/cli_dump: the
// tests that use it hold this lock, so that they never run over each other
// when ctest runs them at once.
//
//   vx_test::DumpLock lock;
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vx_test {

class DumpLock {
  public:
    DumpLock() : fd_(::open("/tmp/vx-cli-dump-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~DumpLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    DumpLock(const DumpLock &) = delete;
    DumpLock &operator=(const DumpLock &) = delete;

  private:
    int fd_;
};

} // namespace vx_test
