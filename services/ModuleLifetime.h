#pragma once

// The module holding this code (the VST3 or CLAP plug-in, or the test program) stays mapped for
// the rest of the process once keepModuleLoaded() has been called: a host's unload after that
// leaves its code and data in place. Called before a thread of ours is left running past the
// shutdown of the last instance, so that the thread never runs unmapped code. Any thread; cheap
// after the first call.
namespace vesk
{
// True when the module is now pinned (or is the main program, which is never unloaded).
bool keepModuleLoaded() noexcept;
} // namespace vesk
