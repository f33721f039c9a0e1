// A kernel driver stand-in installed as the host channel: it keeps a copy
// of every request block it receives and answers with what the test set.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "vx-cli/cli.h"

namespace vx_test {

class FakeDriver {
  public:
    // Answer of every request.
    uint32_t ret_code = 0;
    std::string text;     // written into out_buf with its terminating zero
    bool fill_all = false; // instead: every byte of out_buf set, no zero
    int32_t result = 0;   // non-zero: the request is not handled

    std::vector<cli_ioctl_req_t> seen;

    FakeDriver() { cli_cmd_ioctl_channel_set(&FakeDriver::answer, this); }
    ~FakeDriver() { cli_cmd_ioctl_channel_set(nullptr, nullptr); }
    FakeDriver(const FakeDriver &) = delete;
    FakeDriver &operator=(const FakeDriver &) = delete;

    // The name and the arguments (first argc slots) of request i.
    std::string name(std::size_t i = 0) const { return field(seen.at(i).cmd_name, 128); }
    std::vector<std::string> args(std::size_t i = 0) const {
        std::vector<std::string> out;
        const cli_ioctl_req_t &req = seen.at(i);
        for (uint32_t k = 0; k < req.argc && k < CLI_IOCTL_ARGS_MAX; ++k)
            out.push_back(field(req.argv[k], CLI_IOCTL_ARG_SIZE));
        return out;
    }

    static int32_t answer(cli_ioctl_req_t *req, void *ctx) {
        auto *self = static_cast<FakeDriver *>(ctx);
        self->seen.push_back(*req);
        req->ret_code = self->ret_code;
        if (self->fill_all)
            std::memset(req->out_buf, 'x', sizeof(req->out_buf));
        else
            std::memcpy(req->out_buf, self->text.c_str(), self->text.size() + 1);
        return self->result;
    }

  private:
    static std::string field(const char *p, std::size_t size) { return std::string(p, strnlen(p, size)); }
};

} // namespace vx_test
