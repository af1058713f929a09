#include "EditorFixture.h"

#include "support/AlertWindows.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace torvel_test;

namespace
{
// The reference chooser of an editor, with real tracks in folders of their own under the test's
// scratch folder, and the process's working folder somewhere else again.
class ReferenceChooserTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        savedWorkingFolder = juce::File::getCurrentWorkingDirectory();
        const auto working = settings.scratch().getChildFile ("working");
        ASSERT_TRUE (working.createDirectory());
        ASSERT_TRUE (working.setAsCurrentWorkingDirectory());
    }

    void TearDown() override
    {
        EditorFixture::TearDown();
        savedWorkingFolder.setAsCurrentWorkingDirectory();
    }

    // A 4 s stereo tone at 48 kHz (long enough to be used as a reference).
    juce::File writeTrack (const juce::String& folder, const juce::String& name)
    {
        auto file = settings.scratch().getChildFile (folder).getChildFile (name);
        file.getParentDirectory().createDirectory();
        juce::AudioBuffer<float> audio (2, 48000 * 4);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample (c, i, 0.1f * std::sin (0.05f * static_cast<float> (i)));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    }

    // Opens the reference chooser and waits for its dialog; its browser.
    juce::FileBrowserComponent* openChooser()
    {
        editor->getPanel().chooseReference (false);
        if (!runMessageLoopUntil ([] { return openChooserDialog() != nullptr; }, 60000))
            return nullptr;
        return findChild<juce::FileBrowserComponent> (*openChooserDialog());
    }

    template <typename Wanted>
    static Wanted* findChild (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* found = dynamic_cast<Wanted*> (child))
                return found;
            if (auto* found = findChild<Wanted> (*child))
                return found;
        }
        return nullptr;
    }

    // The text typed into the chooser's file name field and one Return, as the field receives it.
    static void typeAndReturn (juce::FileBrowserComponent& browser, const juce::String& text)
    {
        auto* field = findChild<juce::TextEditor> (browser);
        ASSERT_NE (field, nullptr);
        field->setText (text, true);
        field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    }

    juce::File savedWorkingFolder;
};
} // namespace

// One Return on a full path typed into the reference chooser's file name field chooses the file it
// names and loads it; a path to a folder opens that folder and chooses nothing, as does a path to a
// file that does not exist.
TEST_F (ReferenceChooserTest, OneReturnOnATypedPathChoosesTheFile)
{
    const auto track = writeTrack ("elsewhere", "mix reference.wav");
    const auto folder = settings.scratch().getChildFile ("other folder");
    ASSERT_TRUE (folder.createDirectory());
    const struct
    {
        const char* what;
        juce::File typed;
        bool chosen;
        juce::File root;
    } cases[] = {{"a folder", folder, false, folder},
                 {"a missing file", folder.getChildFile ("none.wav"), false, folder},
                 {"a file", track, true, {}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto* browser = openChooser();
        ASSERT_NE (browser, nullptr);
        juce::Component::SafePointer<juce::Component> dialog (openChooserDialog());
        typeAndReturn (*browser, c.typed.getFullPathName());
        if (c.chosen)
        {
            EXPECT_TRUE (runMessageLoopUntil ([&] { return dialog == nullptr; }, 60000));
            EXPECT_TRUE (runMessageLoopUntil (
                [this] { return editor->getProcessor().getReference() != nullptr; }, 60000));
            EXPECT_EQ (editor->getProcessor().getReferenceFile().getFullPathName(), track.getFullPathName());
            continue;
        }
        // Whatever the Return posted has run; the dialog is still open, in the folder.
        settle (300);
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (browser->getRoot().getFullPathName(), c.root.getFullPathName());
        EXPECT_EQ (editor->getProcessor().getReference(), nullptr);
        editor->getPanel().closeReferenceChooser();
        ASSERT_TRUE (runMessageLoopUntil ([] { return openChooserDialog() == nullptr; }, 60000));
    }
}

// The reference chooser opens in the home folder while no reference was loaded, and in the folder
// of the last reference after that, in a reopened editor too; never in the process's working folder.
TEST_F (ReferenceChooserTest, OpensWhereTheLastReferenceCameFromElseInTheHomeFolder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    ASSERT_NE (home, juce::File::getCurrentWorkingDirectory());
    const auto first = writeTrack ("first", "one.wav");
    const auto second = writeTrack ("second", "two.wav");
    const struct
    {
        const char* step;
        juce::File load;
        bool reopen;
        juce::File root;
    } steps[] = {{"nothing loaded yet", {}, false, home},
                 {"a track loaded", first, false, first.getParentDirectory()},
                 {"the editor reopened", {}, true, first.getParentDirectory()},
                 {"a track from elsewhere", second, false, second.getParentDirectory()}};
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.step);
        if (s.reopen)
        {
            editor.reset();
            open();
        }
        if (s.load != juce::File())
        {
            auto* browser = openChooser();
            ASSERT_NE (browser, nullptr);
            typeAndReturn (*browser, s.load.getFullPathName());
            ASSERT_TRUE (runMessageLoopUntil (
                [&] { return editor->getProcessor().getReferenceFile() == s.load; }, 60000));
        }
        auto* browser = openChooser();
        ASSERT_NE (browser, nullptr);
        EXPECT_EQ (browser->getRoot().getFullPathName(), s.root.getFullPathName());
        editor->getPanel().closeReferenceChooser();
        ASSERT_TRUE (runMessageLoopUntil ([] { return openChooserDialog() == nullptr; }, 60000));
    }
}
