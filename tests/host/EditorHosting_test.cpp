// The editors of the built modules in a host: the VST3 module's view attached to an X11 window by
// the framework's VST3 hosting, and the CLAP module's gui embedded into an X11 window of the test
// host, with the host's descriptors and timers driving the plug-in's message loop.

#include "ClapModuleFixture.h"
#include "X11Window.h"
#include "support/ThreadCount.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <malloc.h>

using namespace torvel_host_test;
using torvel_test::threadCount;

namespace
{
// Bytes the C library has handed out and not taken back.
size_t heapInUse()
{
    return mallinfo2().uordblks;
}

// The plug-in's own state (its XML) inside the bytes a host keeps.
std::unique_ptr<juce::XmlElement> pluginStateXml (const void* data, size_t size)
{
    return juce::AudioProcessor::getXmlFromBinary (data, static_cast<int> (size));
}

// Keeps a host's picture of an editor as a PNG file in the folder named by TORVEL_HOST_SNAPSHOTS,
// when that is set, for a look at what the host showed.
void keepPicture (const juce::Image& picture, const char* name)
{
    const char* folder = std::getenv ("TORVEL_HOST_SNAPSHOTS");
    if (folder == nullptr || !picture.isValid())
        return;
    juce::File file = juce::File (folder).getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (picture, out);
}

// A picture with at least this many colours is the skinned editor, not an empty window.
constexpr int coloursOfAnEditor = 200;

// Runs a few seconds of a loud signal through a VST3 instance, so that the meters have moved.
void runAudio (juce::AudioPluginInstance& plugin)
{
    plugin.prepareToPlay (48000.0, 512);
    std::vector<std::vector<float>> input{makeTestSignal (48000, 0, 48000.0),
                                          makeTestSignal (48000, 1, 48000.0)};
    processThroughVst3 (plugin, input, 512);
}

// Runs a second of a loud signal through the CLAP instance.
void runAudio (ClapTestHost& host)
{
    std::vector<std::vector<float>> input{makeTestSignal (48000, 0, 48000.0),
                                          makeTestSignal (48000, 1, 48000.0)};
    processThroughClap (host, input, 512);
}

// One open, resize and close of the VST3 editor; the host window's picture when asked.
struct Vst3EditorRun
{
    explicit Vst3EditorRun (juce::AudioPluginInstance& plugin) : editor (plugin.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;
        editor->addToDesktop (0);
        editor->setVisible (true);
    }
    ~Vst3EditorRun()
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
    }
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace

TEST (Vst3Editor, OpensResizesAndClosesInAnX11Window)
{
    auto plugin = createVst3Instance();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    runAudio (*plugin);

    auto* delta = findParameter (*plugin, "Delta");
    ASSERT_NE (delta, nullptr);
    delta->setValueNotifyingHost (1.0f);

    {
        Vst3EditorRun run (*plugin);
        auto* editor = run.editor.get();
        ASSERT_NE (editor, nullptr);

        // The view opens at 1000 x 640 (nothing stored) and draws the skinned editor.
        EXPECT_TRUE (
            runMessageLoopUntil ([&] { return editor->getWidth() == 1000 && editor->getHeight() == 640; }))
            << editor->getWidth() << " x " << editor->getHeight();
        juce::Image picture;
        EXPECT_TRUE (runMessageLoopUntil (
            [&]
            {
                picture = captureX11Window (reinterpret_cast<unsigned long> (editor->getWindowHandle()));
                // The top half: the host's own badge in the lower corner is not the editor.
                return countColours (
                           picture.getClippedImage ({0, 0, picture.getWidth(), picture.getHeight() / 2}),
                           coloursOfAnEditor) >= coloursOfAnEditor;
            },
            5000))
            << countColours (picture) << " colours";
        EXPECT_EQ (picture.getWidth(), 1000);
        keepPicture (picture, "vst3-editor.png");

        // The host resizes: too small ends at the smallest size, 1500 px wide is stored as 1.5.
        const struct
        {
            int requested, width, height;
            double stored;
        } cases[] = {{600, 750, 480, 0.75}, {1500, 1500, 960, 1.5}, {1000, 1000, 640, 1.0}};
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.requested);
            editor->setSize (c.requested, juce::roundToInt (c.requested * 0.64));
            EXPECT_TRUE (runMessageLoopUntil ([&] { return editor->getWidth() == c.width; }));
            EXPECT_EQ (editor->getHeight(), c.height);
            const auto state = vst3ComponentState (*plugin);
            auto xml = pluginStateXml (state.getData(), state.getSize());
            ASSERT_NE (xml, nullptr);
            EXPECT_NEAR (xml->getDoubleAttribute ("uiSize"), c.stored, 1e-6);
        }
    }

    // Closing the editor turned delta off.
    EXPECT_EQ (delta->getValue(), 0.0f);
    plugin->releaseResources();
}

TEST (Vst3Editor, OpeningAndClosingAgainLeavesNothingBehind)
{
    auto plugin = createVst3Instance();
    ASSERT_NE (plugin, nullptr);
    runAudio (*plugin);

    const auto cycle = [&plugin]
    {
        Vst3EditorRun run (*plugin);
        ASSERT_NE (run.editor, nullptr);
        runMessageLoopUntil ([] { return false; }, 200);
    };
    cycle();
    cycle();
    const auto heap = heapInUse();
    const auto threads = threadCount();
    for (int i = 0; i < 5; ++i)
        cycle();
    runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_LT (heapInUse(), heap + 512 * 1024) << "heap grew by " << (long long) (heapInUse() - heap);
    EXPECT_EQ (threadCount(), threads);
    plugin->releaseResources();
}

// A host that opens and closes the editor all session long: after a few cycles to warm the caches
// up, further cycles keep nothing (a few kilobytes per cycle would add up to megabytes).
TEST (Vst3Editor, ManyOpenAndCloseCyclesKeepTheHeapFlat)
{
    auto plugin = createVst3Instance();
    ASSERT_NE (plugin, nullptr);
    runAudio (*plugin);

    const auto cycle = [&plugin]
    {
        Vst3EditorRun run (*plugin);
        ASSERT_NE (run.editor, nullptr);
        // Until the editor shows, then a little more for its first paint and its timers.
        runMessageLoopUntil ([&run] { return run.editor->isShowing(); }, 2000);
        runMessageLoopUntil ([] { return false; }, 40);
    };
    const auto settle = [] { runMessageLoopUntil ([] { return false; }, 100); };

    for (int i = 0; i < 20; ++i)
        cycle();
    settle();
    malloc_trim (0);
    const auto before = heapInUse();
    constexpr int cycles = 60;
    for (int i = 0; i < cycles; ++i)
        cycle();
    settle();
    const auto after = heapInUse();
    const auto growth = static_cast<long long> (after) - static_cast<long long> (before);
    // Allow 1 KB per cycle: the framework's glyph cache still takes in a few more glyphs now and
    // then, and timers may have a message in flight.
    EXPECT_LT (growth, cycles * 1024LL) << "the heap grew by " << growth << " bytes over " << cycles
                                        << " cycles (" << growth / cycles << " per cycle)";
    plugin->releaseResources();
}

//==============================================================================
namespace
{
class ClapEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_STRNE (TORVEL_CLAP_MODULE, "") << "the CLAP module is not part of this build";
        threadsBefore = threadCount();
        host = std::make_unique<ClapTestHost>();
    }

    void start()
    {
        ASSERT_TRUE (host->load (TORVEL_CLAP_MODULE)) << host->error;
        ASSERT_TRUE (host->createPlugin());
        ASSERT_TRUE (host->activate (48000.0, 512));
        runAudio (*host);
        gui = host->gui();
        ASSERT_NE (gui, nullptr);
    }

    // Runs the host's loop: the plug-in's message loop when the host runs it, else plain waiting
    // while the plug-in's own message thread works.
    bool waitFor (const std::function<bool()>& condition, int timeoutMs = 20000)
    {
        return host->runEventLoopUntil (condition, timeoutMs);
    }

    // Shows the editor in a parent window of the host and waits until it is drawn.
    void showIn (X11ParentWindow& parent)
    {
        auto* plugin = host->plugin();
        clap_window_t window{};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent.id();
        ASSERT_TRUE (gui->set_parent (plugin, &window));
        ASSERT_TRUE (gui->show (plugin));
        juce::Image picture;
        EXPECT_TRUE (waitFor (
            [&]
            {
                picture = parent.capture();
                return countColours (picture, coloursOfAnEditor) >= coloursOfAnEditor;
            }))
            << countColours (picture) << " colours";
    }

    // The UI size the plug-in's state holds (0 when none).
    double storedUiSize() const
    {
        const auto state = host->saveState();
        auto xml = pluginStateXml (state.data(), state.size());
        return xml != nullptr ? xml->getDoubleAttribute ("uiSize") : -1.0;
    }

    std::unique_ptr<ClapTestHost> host;
    const clap_plugin_gui_t* gui = nullptr;
    int threadsBefore = 0;
};
} // namespace

TEST_F (ClapEditor, DescribesItsGui)
{
    start();
    auto* plugin = host->plugin();
    EXPECT_TRUE (gui->is_api_supported (plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui->is_api_supported (plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE (gui->is_api_supported (plugin, CLAP_WINDOW_API_WAYLAND, false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui->get_preferred_api (plugin, &api, &floating));
    EXPECT_STREQ (api, CLAP_WINDOW_API_X11);
    EXPECT_FALSE (floating);
    EXPECT_FALSE (gui->create (plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE (gui->create (plugin, CLAP_WINDOW_API_WIN32, false));

    EXPECT_TRUE (gui->can_resize (plugin));
    clap_gui_resize_hints_t hints{};
    ASSERT_TRUE (gui->get_resize_hints (plugin, &hints));
    EXPECT_TRUE (hints.can_resize_horizontally);
    EXPECT_TRUE (hints.can_resize_vertically);
    EXPECT_TRUE (hints.preserve_aspect_ratio);
    EXPECT_EQ (hints.aspect_ratio_width * 16, hints.aspect_ratio_height * 25);

    const struct
    {
        uint32_t width, height, adjustedWidth, adjustedHeight;
    } cases[] = {{600, 384, 750, 480},   {1000, 640, 1000, 640},   {1500, 2000, 1500, 960},
                 {2000, 900, 1406, 900}, {3000, 3000, 2000, 1280}, {0, 0, 750, 480}};
    for (const auto& c : cases)
    {
        uint32_t w = c.width, h = c.height;
        ASSERT_TRUE (gui->adjust_size (plugin, &w, &h));
        EXPECT_EQ (w, c.adjustedWidth) << c.width << " x " << c.height;
        EXPECT_EQ (h, c.adjustedHeight) << c.width << " x " << c.height;
    }
}

TEST_F (ClapEditor, OpensResizesClosesAndUnloadsInTheHostsLoop)
{
    start();
    auto* plugin = host->plugin();
    ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui->create (plugin, CLAP_WINDOW_API_X11, false)) << "one editor at a time";

    // The plug-in's message loop now runs on the host's thread: its descriptors and a timer are
    // the host's to watch.
    EXPECT_FALSE (host->watchedFds.empty());
    EXPECT_EQ (host->timers.size(), 1u);
    EXPECT_FALSE (gui->set_scale (plugin, 2.0));

    uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui->get_size (plugin, &width, &height));
    EXPECT_EQ (width, 1000u);
    EXPECT_EQ (height, 640u);

    X11ParentWindow parent (static_cast<int> (width), static_cast<int> (height));
    ASSERT_TRUE (parent.isValid());
    clap_window_t window{};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parent.id();
    ASSERT_TRUE (gui->set_parent (plugin, &window));
    ASSERT_TRUE (gui->show (plugin));

    EXPECT_TRUE (waitFor ([&] { return parent.childCount() == 1; }));
    EXPECT_EQ (parent.firstChildBounds(), juce::Rectangle<int> (0, 0, 1000, 640));
    juce::Image picture;
    EXPECT_TRUE (waitFor (
        [&]
        {
            picture = parent.capture();
            return countColours (picture, coloursOfAnEditor) >= coloursOfAnEditor;
        }))
        << countColours (picture) << " colours";
    keepPicture (picture, "clap-editor.png");
    EXPECT_GT (host->fdCallbacks, 0);
    EXPECT_GT (host->timerCallbacks, 0);

    // The host resizes after asking for a size the editor takes.
    const struct
    {
        uint32_t requested, width, height;
        double stored;
    } cases[] = {{600, 750, 480, 0.75}, {1500, 1500, 960, 1.5}, {1250, 1250, 800, 1.25}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.requested);
        uint32_t w = c.requested, h = static_cast<uint32_t> (std::lround (c.requested * 0.64));
        ASSERT_TRUE (gui->adjust_size (plugin, &w, &h));
        ASSERT_EQ (w, c.width);
        parent.setSize (static_cast<int> (w), static_cast<int> (h));
        EXPECT_TRUE (gui->set_size (plugin, w, h));
        EXPECT_TRUE (waitFor (
            [&] { return parent.firstChildBounds() == juce::Rectangle<int> (0, 0, (int) w, (int) h); }))
            << parent.firstChildBounds().toString();
        ASSERT_TRUE (gui->get_size (plugin, &width, &height));
        EXPECT_EQ (width, c.width);
        EXPECT_EQ (height, c.height);
        const auto state = host->saveState();
        auto xml = pluginStateXml (state.data(), state.size());
        ASSERT_NE (xml, nullptr);
        EXPECT_NEAR (xml->getDoubleAttribute ("uiSize"), c.stored, 1e-6);
    }
    // A size the editor cannot take exactly is refused and changes nothing.
    EXPECT_FALSE (gui->set_size (plugin, 600, 384));
    EXPECT_FALSE (gui->set_size (plugin, 1250, 900));
    ASSERT_TRUE (gui->get_size (plugin, &width, &height));
    EXPECT_EQ (width, 1250u);
    EXPECT_EQ (height, 800u);
    EXPECT_NEAR (storedUiSize(), 1.25, 1e-6);
    EXPECT_TRUE (host->resizeRequests.empty()) << "the host's own resizes are not asked back";
    parent.setSize (750, 480);
    ASSERT_TRUE (gui->set_size (plugin, 750, 480));

    // The user drags the editor's corner grip: the editor asks the host for its new size and
    // keeps it in the state.
    host->runEventLoopFor (100);
    parent.dragInFirstChild ({740, 470}, {990, 630});
    EXPECT_TRUE (
        waitFor ([&] { return !host->resizeRequests.empty() && host->resizeRequests.back().first == 1000; }))
        << (host->resizeRequests.empty() ? juce::String ("no request")
                                         : juce::String (host->resizeRequests.back().first) + " x " +
                                               juce::String (host->resizeRequests.back().second));
    if (!host->resizeRequests.empty())
        EXPECT_EQ (host->resizeRequests.back().second, 640u);
    {
        const auto state = host->saveState();
        auto xml = pluginStateXml (state.data(), state.size());
        ASSERT_NE (xml, nullptr);
        EXPECT_NEAR (xml->getDoubleAttribute ("uiSize"), 1.0, 1e-6);
    }

    EXPECT_TRUE (gui->hide (plugin));
    EXPECT_TRUE (gui->show (plugin));
    waitFor ([] { return false; }, 100);

    // The host's loop keeps running the plug-in's message loop without an editor, until the
    // plug-in goes.
    gui->destroy (plugin);
    EXPECT_TRUE (waitFor ([&] { return parent.childCount() == 0; }, 2000));
    EXPECT_FALSE (host->watchedFds.empty());
    EXPECT_EQ (host->timers.size(), 1u);
    host->destroyPlugin();
    EXPECT_TRUE (host->watchedFds.empty());
    EXPECT_TRUE (host->timers.empty());

    host.reset();
    EXPECT_EQ (threadCount(), threadsBefore) << "the unloaded module left threads running";
}

TEST_F (ClapEditor, WithoutTheHostsWholeLoopThePluginsOwnThreadDrawsIt)
{
    // Hosts that offer neither extension or only one, and hosts that refuse a registration: the
    // module's own thread runs the loop, and nothing stays registered with the host.
    const struct
    {
        const char* what;
        bool fds, timers, refuseFds, refuseTimers;
    } hosts[] = {{"no loop", false, false, false, false},
                 {"descriptors only", true, false, false, false},
                 {"timers only", false, true, false, false},
                 {"refuses descriptors", true, true, true, false},
                 {"refuses timers", true, true, false, true}};
    for (const auto& h : hosts)
    {
        SCOPED_TRACE (h.what);
        host = std::make_unique<ClapTestHost>();
        host->offerFds = h.fds;
        host->offerTimers = h.timers;
        host->refuseFds = h.refuseFds;
        host->refuseTimers = h.refuseTimers;
        start();
        auto* plugin = host->plugin();
        EXPECT_EQ (threadsNamed (moduleMessageThreadName).size(), 1u);
        ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_TRUE (host->watchedFds.empty());
        EXPECT_TRUE (host->timers.empty());

        X11ParentWindow parent (1000, 640);
        showIn (parent);
        EXPECT_EQ (host->fdCallbacks + host->timerCallbacks, 0);

        // The processor's own work on the message thread goes on: a quality switch while active
        // reaches the host as a restart request.
        std::vector<float> left (64, 0.0f), right (64, 0.0f);
        std::vector<float*> channels{left.data(), right.data()};
        InputEvents toLive;
        toLive.addParameterValue (host->parameterId ("Latency"), 0.0);
        ASSERT_TRUE (host->process (channels, channels, 64, &toLive));
        EXPECT_TRUE (waitFor ([&] { return host->restartRequests.load() > 0; }));

        gui->destroy (plugin);
        EXPECT_TRUE (waitFor ([&] { return parent.childCount() == 0; }, 2000));
        host->destroyPlugin();
        EXPECT_TRUE (threadsNamed (moduleMessageThreadName).empty())
            << "the own thread ends with the instance";
        host.reset();
        EXPECT_EQ (threadCount(), threadsBefore);
    }
}

TEST_F (ClapEditor, RefusedResizeKeepsTheHostsSizeAndStoresNothing)
{
    start();
    auto* plugin = host->plugin();
    ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
    X11ParentWindow parent (1000, 640);
    showIn (parent);
    ASSERT_EQ (storedUiSize(), 0.0) << "a new instance stores no UI size";

    // The user drags the editor's corner grip; the host refuses the size.
    host->acceptResizeRequests = false;
    host->runEventLoopFor (100);
    parent.dragInFirstChild ({990, 630}, {1240, 790});
    EXPECT_TRUE (waitFor ([&] { return !host->resizeRequests.empty(); }));
    host->runEventLoopFor (300);

    uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui->get_size (plugin, &width, &height));
    EXPECT_EQ (width, 1000u);
    EXPECT_EQ (height, 640u);
    EXPECT_TRUE (
        waitFor ([&] { return parent.firstChildBounds() == juce::Rectangle<int> (0, 0, 1000, 640); }))
        << parent.firstChildBounds().toString();
    EXPECT_EQ (storedUiSize(), 0.0);

    // Accepted, the same drag takes the size and stores it.
    host->acceptResizeRequests = true;
    host->resizeRequests.clear();
    parent.dragInFirstChild ({990, 630}, {1240, 790});
    EXPECT_TRUE (
        waitFor ([&] { return !host->resizeRequests.empty() && host->resizeRequests.back().first == 1250; }));
    host->runEventLoopFor (300);
    ASSERT_TRUE (gui->get_size (plugin, &width, &height));
    EXPECT_EQ (width, 1250u);
    EXPECT_NEAR (storedUiSize(), 1.25, 1e-6);
    gui->destroy (plugin);
}

TEST_F (ClapEditor, OpeningAndClosingAgainLeavesNothingBehind)
{
    start();
    auto* plugin = host->plugin();
    X11ParentWindow parent (1000, 640);
    clap_window_t window{};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parent.id();
    const auto cycle = [&]
    {
        ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
        ASSERT_TRUE (gui->set_parent (plugin, &window));
        ASSERT_TRUE (gui->show (plugin));
        waitFor ([&] { return parent.childCount() == 1; });
        host->runEventLoopFor (200);
        gui->destroy (plugin);
        waitFor ([&] { return parent.childCount() == 0; });
    };
    cycle();
    cycle();
    const auto heap = heapInUse();
    const auto threads = threadCount();
    for (int i = 0; i < 5; ++i)
        cycle();
    EXPECT_LT (heapInUse(), heap + 512 * 1024) << "heap grew by " << (long long) (heapInUse() - heap);
    EXPECT_EQ (threadCount(), threads);
    EXPECT_EQ (parent.childCount(), 0);
}
