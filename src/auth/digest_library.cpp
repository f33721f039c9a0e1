// Loading libcrypt's digest functions at the first digest (see
// digest_library.hpp).  The library is opened with RTLD_LOCAL, so that its
// names do not enter the program's scope, and RTLD_NOW, so that a broken
// one fails here and not in the middle of a login; it stays loaded.
#include "auth/digest_library.hpp"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "vx-plat/vx_plat.h"

// Weak references: bound to the program's own functions when it links
// libcrypt or defines them (a fuzzer's cheaper crypt_gensalt_rn), null
// otherwise; a weak reference needs no libcrypt where the library is
// loaded.
#pragma weak crypt_rn
#pragma weak crypt_gensalt_rn
#pragma weak crypt_checksalt

namespace cli::detail {
namespace {

constexpr const char *kCryptSoname = "libcrypt.so.1";

enum class load_state : int { not_tried, loaded, unavailable };

std::mutex load_mutex;
std::atomic<load_state> state{load_state::not_tried};
crypt_functions functions{};

template <typename Fn> bool find(void *scope, const char *name, Fn &out) noexcept {
    out = reinterpret_cast<Fn>(dlsym(scope, name));
    return out != nullptr;
}

bool find_all(void *scope, crypt_functions &out) noexcept {
    return find(scope, "crypt_rn", out.rn) && find(scope, "crypt_gensalt_rn", out.gensalt_rn) &&
           find(scope, "crypt_checksalt", out.checksalt);
}

// Under load_mutex.
void load_locked(const char *soname, bool program_first) noexcept {
    crypt_functions found{&::crypt_rn, &::crypt_gensalt_rn, &::crypt_checksalt};
    bool ok = program_first && found.rn != nullptr && found.gensalt_rn != nullptr &&
              found.checksalt != nullptr;
    const char *why = "incomplete";
    if (!ok) {
        void *handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char *error = dlerror();
            why = error != nullptr ? error : "not found";
        } else {
            ok = find_all(handle, found);
            if (!ok)
                dlclose(handle);
        }
    }
    functions = ok ? found : crypt_functions{};
    state.store(ok ? load_state::loaded : load_state::unavailable, std::memory_order_release);
    if (!ok)
        vx_printf("vx-cli: cannot load %s (%s): no password can be checked, every login fails\r\n",
                  soname, why);
}

const crypt_functions *current() noexcept {
    return state.load(std::memory_order_acquire) == load_state::loaded ? &functions : nullptr;
}

} // namespace

const crypt_functions *crypt_library() noexcept {
    if (state.load(std::memory_order_acquire) == load_state::not_tried) {
        std::lock_guard<std::mutex> lock(load_mutex);
        if (state.load(std::memory_order_relaxed) == load_state::not_tried)
            load_locked(kCryptSoname, true);
    }
    return current();
}

const crypt_functions *crypt_library_reload(const char *soname) noexcept {
    std::lock_guard<std::mutex> lock(load_mutex);
    load_locked(soname, false);
    return current();
}

} // namespace cli::detail
