/*
 * Builds the TorvelProcessor and settings that forward editor scale and latency fixing to it; the
 * settings hold a reference to the processor, so they must not outlive it.
 */
#include "clap/ClapProduct.h"

#include "processor/TorvelProcessor.h"

namespace vesk::clap
{
namespace
{
class TorvelSettings final : public ProductSettings
{
public:
    explicit TorvelSettings (TorvelProcessor& p) : processor (p) {}

    float getUiSize() const override { return processor.platform.uiSize.load(); }
    void setUiSize (float size) override { processor.platform.setUiSize (size); }
    void fixLatency() override { processor.setLatencyFixedAtHighQuality (true); }

private:
    TorvelProcessor& processor;
};
} // namespace

Product createProduct()
{
    // The processor's constructor reads its wrapper type from these framework globals, so both are
    // set before it is made.
    constexpr auto type = juce::AudioProcessor::wrapperType_Undefined;
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto torvel = std::make_unique<TorvelProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    Product product;
    product.settings = std::make_unique<TorvelSettings> (*torvel);
    product.processor = std::move (torvel);
    return product;
}
} // namespace vesk::clap
