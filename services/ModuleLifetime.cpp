#include "services/ModuleLifetime.h"

#include <atomic>

#include <dlfcn.h>

namespace vesk
{
bool keepModuleLoaded() noexcept
{
    static std::atomic<bool> pinned{false};
    if (pinned.load())
        return true;

    Dl_info info{};
    if (dladdr (reinterpret_cast<void*> (&keepModuleLoaded), &info) == 0 || info.dli_fname == nullptr)
        return false;

    // RTLD_NOLOAD finds the module already mapped; RTLD_NODELETE keeps it (and the libraries it
    // needs) mapped whatever dlclose calls follow. The handle is never closed on purpose.
    if (dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr)
        return false;
    pinned = true;
    return true;
}
} // namespace vesk
