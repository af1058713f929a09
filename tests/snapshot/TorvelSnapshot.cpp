// torvel_snapshot: draws the editor into PNG files for review, with a few seconds of a loud
// signal run through the plug-in so that the meters, the readouts and the history show.
//
//     torvel_snapshot <folder>
//
// writes editor-100.png (1000 x 640), editor-200.png (2000 x 1280), and browser.png,
// browser-search.png, quickstart.png, plate.png and about.png (the editor at 1000 x 640 with the
// preset browser, the browser searching for a user preset named in Cyrillic, the quick start, the
// Save As plate or the About card open) into the folder. The settings live in a
// temporary folder for the run; nothing reaches the user's files or the network.

#include "editor/TorvelEditor.h"
#include "kit/PresetMetaPlate.h"
#include "processor/PresetFiles.h"
#include "processor/TorvelProcessor.h"
#include "tests/support/TemporarySettings.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 400;
constexpr int blocksPerMeterTick = 4; // 1600 samples: one 33 ms meter frame

// A few seconds of music-like level: two low tones, a high tone and a little noise, swelling, with
// a different balance in each channel.
void fillSignal (juce::AudioBuffer<float>& buffer, juce::int64 start, juce::Random& random)
{
    for (int c = 0; c < 2; ++c)
    {
        auto* out = buffer.getWritePointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double t = static_cast<double> (start + i) / sampleRate;
            const double swell = 0.75 + 0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.4 * t);
            const double x = 0.55 * std::sin (2.0 * juce::MathConstants<double>::pi * (82.0 + 27.0 * c) * t) +
                             0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 2210.0 * t) +
                             0.12 * (random.nextFloat() * 2.0f - 1.0f);
            out[i] = static_cast<float> (swell * x * (c == 0 ? 1.0 : 0.85));
        }
    }
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

// One picture: its file name and how to make it from the open editor.
struct Shot
{
    const char* fileName;
    std::function<juce::Image (TorvelEditor&)> draw;
};

juce::Image editorAt (TorvelEditor& editor, float scale)
{
    editor.applyScale (scale, false);
    return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
}

// The editor at 100 % with an overlay open over it; the overlay closes again afterwards.
juce::Image editorWithOverlay (TorvelEditor& editor, const std::function<void (TorvelEditor&)>& open)
{
    editor.applyScale (1.0f, false);
    open (editor);
    auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    editor.closeOverlay();
    return image;
}

// The Save As plate over the editor at 100 %, with a few tags, one typed into the open tag field.
juce::Image plateOverEditor (TorvelEditor& editor)
{
    editor.applyScale (1.0f, false);
    editor.showSaveAs();
    vesk::PresetMetaPlate* plate = nullptr;
    for (auto* child : editor.getView().getChildren())
        if (auto* found = dynamic_cast<vesk::PresetMetaPlate*> (child))
            plate = found;
    if (plate == nullptr)
        return {};
    plate->addTags ("loud, streaming, warm");
    plate->getDescriptionBox().setText ("Bright and wide for the final bounce");
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    plate->close();
    return image;
}
// The preset browser with a user preset named, described and tagged in other scripts, found by
// typing part of its name and an arrow into the search field; its row selected, so the footer shows
// its description and tags.
juce::Image browserSearchingOtherScripts (TorvelEditor& editor)
{
    const auto text = [] (const char* utf8) { return juce::String (juce::CharPointer_UTF8 (utf8)); };
    const auto name = text ("\xd1\x82\xd1\x91\xd0\xbf\xd0\xbb\xd1\x8b\xd0\xb9 \xd0\xbc\xd0\xb0\xd1\x81"
                            "\xd1\x82\xd0\xb5\xd1\x80 \xe2\x86\x92 2");
    skarvel::presets::PresetMeta meta;
    meta.description = text ("\xce\x96\xce\xb5\xcf\x83\xcf\x84\xcf\x8c \xce\xba\xce\xb1\xce\xb9 "
                             "\xce\xb5\xcf\x85\xcf\x81\xcf\x8d \xe2\x86\x92 master");
    meta.tags = {text ("\xd1\x82\xd1\x91\xd0\xbf\xd0\xbb\xd1\x8b\xd0\xb9"), "wide"};
    if (editor.getProcessor().platform.saveUserPreset (name, meta, true) != skarvel::presets::saved)
        return {};

    editor.applyScale (1.0f, false);
    editor.showPresetBrowser (true);
    auto* browser = editor.getPresetBrowser();
    if (browser == nullptr)
        return {};
    browser->setSelectedKey ("U:" + name);
    browser->getSearchField().insertTextAtCaret (text ("\xd1\x82\xd1\x91\xd0\xbf \xe2\x86\x92"));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    editor.closeOverlay();
    return image;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: torvel_snapshot <folder>\n";
        return 2;
    }
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (!folder.createDirectory())
    {
        std::cerr << "cannot create " << argv[1] << "\n";
        return 1;
    }

    const torvel_test::TemporarySettings settings ("torvel-snapshot");
    const juce::ScopedJuceInitialiser_GUI framework;

    int failures = 0;
    {
        TorvelProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);
        std::unique_ptr<TorvelEditor> editor (dynamic_cast<TorvelEditor*> (processor.createEditorIfNeeded()));
        if (editor == nullptr)
        {
            std::cerr << "the processor made no editor\n";
            return 1;
        }

        // Four seconds of audio, the panel's meters stepping once every 33 ms of it.
        juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), blockSize);
        juce::MidiBuffer midi;
        juce::Random random (17);
        juce::int64 position = 0;
        for (int tick = 0; tick < 120; ++tick)
        {
            for (int b = 0; b < blocksPerMeterTick; ++b)
            {
                buffer.clear();
                fillSignal (buffer, position, random);
                processor.processBlock (buffer, midi);
                position += blockSize;
            }
            editor->getPanel().advanceMeters (static_cast<double> (blockSize * blocksPerMeterTick) /
                                              sampleRate);
        }
        // The top bar and the panel take the last changes.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

        const Shot shots[] = {
            {"editor-100.png", [] (TorvelEditor& e) { return editorAt (e, 1.0f); }},
            {"editor-200.png", [] (TorvelEditor& e) { return editorAt (e, 2.0f); }},
            {"browser.png", [] (TorvelEditor& e)
             { return editorWithOverlay (e, [] (TorvelEditor& ed) { ed.showPresetBrowser (true); }); }},
            {"browser-search.png", browserSearchingOtherScripts},
            {"quickstart.png", [] (TorvelEditor& e)
             { return editorWithOverlay (e, [] (TorvelEditor& ed) { ed.showQuickStart (true); }); }},
            {"plate.png", plateOverEditor},
            {"about.png", [] (TorvelEditor& e)
             { return editorWithOverlay (e, [] (TorvelEditor& ed) { ed.showAbout(); }); }},
        };
        for (const auto& shot : shots)
        {
            const auto file = folder.getChildFile (shot.fileName);
            const auto image = shot.draw (*editor);
            if (image.isValid() && writePng (image, file))
            {
                std::cout << file.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight()
                          << ")\n";
            }
            else
            {
                std::cerr << "could not write " << file.getFullPathName() << "\n";
                ++failures;
            }
        }

        editor.reset();
        processor.releaseResources();
    }
    return failures == 0 ? 0 : 1;
}
