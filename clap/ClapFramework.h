#pragma once

#include "clap/ClapEventLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vesk::clap
{
// Keeps the framework initialised while any instance of the module lives (a host may create
// several), with one message loop for all of them (the host's or the module's own thread).
class MessageThreadUser
{
public:
    MessageThreadUser();
    ~MessageThreadUser();

    MessageLoop& loop();

private:
    struct Resources;
    std::unique_ptr<Resources> resources;
};
} // namespace vesk::clap
