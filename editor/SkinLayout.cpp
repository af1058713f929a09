/*
 * Reads skin data from the embedded resources. The layout JSON is parsed once into a static value,
 * and pictures are decoded on first request and kept in a map keyed by file name. Drawings are
 * created fresh on each call. The json helpers read coordinates through number, which turns a
 * missing or malformed element into 0.
 */
#include "editor/SkinLayout.h"

#include "kit/Resources.h"

namespace skarvel::ui
{
namespace
{
juce::var parseEmbeddedLayout()
{
    int size = 0;
    const char* data = vesk::resources::findEmbeddedFile ("ui_layout.json", size);
    if (data == nullptr)
        return {};
    // A zero size parses an empty string instead of reading from data.
    const auto text = size > 0 ? juce::String::fromUTF8 (data, size) : juce::String();
    return juce::JSON::parse (text);
}

juce::Image decodeEmbeddedImage (const juce::String& fileName)
{
    int size = 0;
    const char* data = vesk::resources::findEmbeddedFile (fileName, size);
    // Files of four bytes or fewer are treated as undecodable without probing any format.
    if (data == nullptr || size <= 4)
        return {};
    // The stream reads the embedded bytes in place without copying them.
    juce::MemoryInputStream stream (data, (size_t) size, false);
    if (auto* format = juce::ImageFileFormat::findImageFormatForStream (stream))
        return format->decodeImage (stream);
    return {};
}

} // namespace

std::unique_ptr<juce::Drawable> embeddedDrawable (const juce::String& fileName)
{
    int size = 0;
    const char* data = vesk::resources::findEmbeddedFile (fileName, size);
    // Each call creates a new drawing; nothing is cached here.
    return data != nullptr && size > 0
               ? juce::Drawable::createFromImageData (data, static_cast<size_t> (size))
               : nullptr;
}

namespace
{
// Element of a JSON array as a number; 0 when the value is no array or too short. (juce::var's own
// index operator must not be used on such values: it reads through a null array.)
float number (const juce::var& array, int index)
{
    if (const auto* elements = array.getArray();
        elements != nullptr && juce::isPositiveAndBelow (index, elements->size()))
        return (float) elements->getReference (index);
    return 0.0f;
}
} // namespace

const juce::var& getUiLayout()
{
    // A function-local static: parsed on the first call and shared by every later one.
    static const juce::var layout = parseEmbeddedLayout();
    return layout;
}

std::map<juce::String, juce::Image>& skinImageCache()
{
    static std::map<juce::String, juce::Image> cache;
    return cache;
}

juce::Image loadSkinImage (const juce::String& name, const juce::String& extension, bool twoX)
{
    const auto fileName = name + (twoX ? "_2x." : "_1x.") + extension;
    auto& cache = skinImageCache();
    if (auto found = cache.find (fileName); found != cache.end())
        return found->second;
    auto image = decodeEmbeddedImage (fileName);
    // Failures are stored too, as null images, so a missing file is looked up only once.
    cache.emplace (fileName, image);
    return image;
}

void clearSkinImageCache()
{
    skinImageCache().clear();
}

juce::Point<float> jsonPoint (const juce::var& value)
{
    return {number (value, 0), number (value, 1)};
}

juce::Rectangle<float> jsonRect (const juce::var& value)
{
    const float x1 = number (value, 0), y1 = number (value, 1);
    // Stored as corners, returned as position and size: [10, 20, 110, 70] gives x 10, y 20, width
    // 100, height 50.
    return {x1, y1, number (value, 2) - x1, number (value, 3) - y1};
}

juce::Rectangle<float> jsonRectAround (const juce::var& value, juce::Point<float> centre, float scale)
{
    const float x1 = number (value, 0) * scale, y1 = number (value, 1) * scale;
    const float x2 = number (value, 2) * scale, y2 = number (value, 3) * scale;
    // Corners are scaled first, then offset by the centre: [-5, -5, 5, 5] at scale 2 around (100,
    // 100) gives x 90, y 90, size 20 x 20.
    return {centre.x + x1, centre.y + y1, x2 - x1, y2 - y1};
}
} // namespace skarvel::ui
