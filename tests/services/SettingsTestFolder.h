#pragma once

#include "services/SettingsStore.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <unistd.h>

namespace torvel_test
{
// Points HOME and XDG_CONFIG_HOME at a fresh temporary folder for the life of the object, so that the
// settings store never touches the real user's files, and releases the store before and after so
// that it is created again in the temporary folder.
class SettingsTestFolder
{
public:
    SettingsTestFolder ()
        : root (uniqueFolder()),
          savedHome (get ("HOME")), savedConfig (get ("XDG_CONFIG_HOME"))
    {
        root.createDirectory ();
        home ().createDirectory ();
        config ().createDirectory ();
        vesk::settings::releaseStore ();
        setenv ("HOME", home ().getFullPathName ().toRawUTF8 (), 1);
        setenv ("XDG_CONFIG_HOME", config ().getFullPathName ().toRawUTF8 (), 1);
    }

    ~SettingsTestFolder ()
    {
        vesk::settings::releaseStore ();
        restore ("HOME", savedHome);
        restore ("XDG_CONFIG_HOME", savedConfig);
        root.deleteRecursively ();
    }

    juce::File home () const { return root.getChildFile ("home"); }
    juce::File config () const { return root.getChildFile ("config"); }
    juce::File settings () const { return config ().getChildFile ("Vesk DSP/TORVEL/settings.xml"); }
    juce::File scratch () const { return root; }

    // Forgets the in-memory store; the next use reads the file again, as a new process would.
    static void reload () { vesk::settings::releaseStore (); }

private:
    // Test processes run in parallel: the folder name carries the process id and a random part,
    // so two processes never pick the same folder.
    static juce::File uniqueFolder()
    {
        const auto name = "torvel-settings-test-" + juce::String (static_cast<int> (getpid())) + "-"
                          + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
        return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    }

    static std::optional<std::string> get (const char* name)
    {
        if (const char* value = std::getenv (name))
            return std::string (value);
        return std::nullopt;
    }

    static void restore (const char* name, const std::optional<std::string>& value)
    {
        if (value)
            setenv (name, value->c_str (), 1);
        else
            unsetenv (name);
    }

    juce::File root;
    std::optional<std::string> savedHome, savedConfig;
};

// Writes a settings file by hand, as another process or a user would.
inline void writeSettingsByHand (const juce::File& file, const juce::StringPairArray& values)
{
    juce::XmlElement doc ("PROPERTIES");
    for (int i = 0; i < values.size (); ++i)
    {
        auto* e = doc.createNewChildElement ("VALUE");
        e->setAttribute ("name", values.getAllKeys ()[i]);
        e->setAttribute ("val", values.getAllValues ()[i]);
    }
    file.getParentDirectory ().createDirectory ();
    ASSERT_TRUE (doc.writeTo (file, {}));
}

// The values in a settings file as a separate reader sees them.
inline juce::StringPairArray readSettingsFile (const juce::File& file)
{
    juce::StringPairArray values (false);
    if (auto doc = juce::parseXMLIfTagMatches (file, "PROPERTIES"))
        for (auto* e : doc->getChildWithTagNameIterator ("VALUE"))
            values.set (e->getStringAttribute ("name"), e->getStringAttribute ("val"));
    return values;
}
} // namespace torvel_test
