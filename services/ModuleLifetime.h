#pragma once

// The module holding this code (the VST3 or CLAP plug-in, or the test program) stays mapped for
// the rest of the process once keepModuleLoaded() has been called: a host's unload after that
// leaves its code and data in place. Called before a thread of ours starts that a shut-down may
// have to let go (a thread whose step does not end within the shut-down's wait), so that such a
// thread never runs unmapped code. It must run before the module's unloading begins: called from
// the module's static destructors (during dlclose) it keeps nothing, since the loader unmaps the
// module regardless. Any thread; cheap after the first call.
namespace vesk
{
// True when the module is now pinned (or is the main program, which is never unloaded).
bool keepModuleLoaded() noexcept;
} // namespace vesk
