// The module's entry point: one plug-in, the product's processor behind the CLAP interface.

#include "clap/ClapAbi.h"
#include "clap/ClapPlugin.h"

#include <cstring>

namespace
{
// The list ends with nullptr because the descriptor's features array is read up to its null entry.
const char* const features[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_TRANSIENT_SHAPER,
                                CLAP_PLUGIN_FEATURE_STEREO, nullptr};

// The only descriptor. createPlugin compares the host's requested id with this id, so changing it
// changes the id hosts must ask for.
const clap_plugin_descriptor_t descriptor{
    CLAP_VERSION_INIT,
    "com.veskdsp.torvel",
    JucePlugin_Name,
    JucePlugin_Manufacturer,
    "",
    "",
    "",
    JucePlugin_VersionString,
    "",
    const_cast<const char**> (features),
};

uint32_t pluginCount (const clap_plugin_factory_t*)
{
    return 1;
}

const clap_plugin_descriptor_t* pluginDescriptor (const clap_plugin_factory_t*, uint32_t index)
{
    // Only index 0 exists, which matches the count of 1 above; any other index gets null.
    return index == 0 ? &descriptor : nullptr;
}

const clap_plugin_t* createPlugin (const clap_plugin_factory_t*, const clap_host_t* host,
                                   const char* pluginId)
{
    // A null host or id, a different id, or an incompatible CLAP version makes no instance and
    // returns null.
    if (host == nullptr || pluginId == nullptr || std::strcmp (pluginId, descriptor.id) != 0 ||
        !clap_version_is_compatible (host->clap_version))
        return nullptr;
    // The instance is allocated here and not freed in this file; the host receives the
    // clap_plugin_t that ClapPlugin exposes.
    auto* instance = new vesk::clap::ClapPlugin (descriptor, *host);
    return instance->clapPlugin ();
}

const clap_plugin_factory_t factory{pluginCount, pluginDescriptor, createPlugin};

bool entryInit (const char*)
{
    return true;
}

void entryDeinit () {}

const void* entryFactory (const char* factoryId)
{
    // Only the plug-in factory is offered; a null or any other factory id gets null.
    return factoryId != nullptr && std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr;
}
} // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry{CLAP_VERSION_INIT, entryInit, entryDeinit,
                                                            entryFactory};
