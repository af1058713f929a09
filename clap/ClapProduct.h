#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vesk::clap
{
// What the wrapper needs of the product beyond its juce::AudioProcessor. Message thread.
class ProductSettings
{
public:
    virtual ~ProductSettings() = default;

    // The editor scale the product keeps in its state (0: none), and setting it.
    virtual float getUiSize() const = 0;
    virtual void setUiSize (float size) = 0;

    // For hosts that cannot take a latency change while the plug-in runs: the latency reported
    // stays the same whatever the product's settings. Before the first activation.
    virtual void fixLatency() = 0;
};

// The product's processor, created the way the framework's own plug-in wrappers do (its wrapper
// type is "Undefined", which the product reports as "CLAP"), and its settings for the wrapper. The
// settings refer to the processor: they go first.
struct Product
{
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<ProductSettings> settings;
};

// The one part of the wrapper that knows the product's classes (ClapProduct.cpp).
Product createProduct();
} // namespace vesk::clap
