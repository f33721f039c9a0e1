// A folder of a test's own, removed with everything in it when it goes.
//
//   vx_test::TempDir dir;
//   ASSERT_TRUE(dir.write("script.txt", "enable\n"));
//   run(..., dir.file("script.txt"));
#pragma once

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vx_test {

class TempDir {
  public:
    TempDir() {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                              "/vx-host-test-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempDir() {
        if (!path_.empty())
            ::nftw(
                path_.c_str(),
                [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); },
                16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

    // Writes a file of the folder (replacing it).
    bool write(const std::string &name, const std::string &text) const {
        std::FILE *f = std::fopen(file(name).c_str(), "wb");
        if (f == nullptr)
            return false;
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        return std::fclose(f) == 0 && ok;
    }
    // The whole of a file of the folder; "" when it cannot be read.
    std::string read(const std::string &name) const {
        std::string text;
        std::FILE *f = std::fopen(file(name).c_str(), "rb");
        if (f == nullptr)
            return text;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
            text.append(buf, n);
        std::fclose(f);
        return text;
    }

  private:
    std::string path_;
};

} // namespace vx_test
