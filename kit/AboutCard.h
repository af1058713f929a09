#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The content of the About overlay: the product's logos on a tinted left column and, on the right,
// the version and update rows, the keys CHECK FOR UPDATES, MANUAL and the maker's web address, and
// the credits with the maker's logo. Everything product-specific arrives in one AboutInfo record;
// the card only draws and calls back. Message thread only.
namespace vesk
{
// The update state the card shows.
struct AboutUpdate
{
    // 0 not checked, 1 up to date, 2 update available, 3 the check failed.
    int status = 0;
    // Filled when status is 2.
    juce::String latestVersion;
};

struct AboutInfo
{
    juce::String productName;
    juce::String subtitle;
    // Each may be empty: the product name stands in for the wordmark, the others are left out.
    std::shared_ptr<juce::Drawable> monogram, wordmark, makerLogo;
    juce::String version;
    // 0 or less: no build number.
    int build = 0;
    juce::String trademark;
    juce::String manualUrl;
    juce::String websiteUrl;
    // Fill of the first key.
    juce::Colour accent;
    // The current update state, read on every refresh; may be empty.
    std::function<AboutUpdate()> update;
    // Opens the manual; when empty, the MANUAL key opens manualUrl in the browser.
    std::function<void()> openManual;
    // Opens a web link in the default browser (the MANUAL key's manualUrl, the website key's
    // websiteUrl); the card hands it only links that isOpenableLink accepts. When either is empty,
    // no link opens.
    std::function<void (const juce::String&)> openLink;
    // The product's check of a web link before it is opened.
    std::function<bool (const juce::String&)> isOpenableLink;
    // Starts a check and later calls the given function, on the message thread, with a result text.
    // May be empty: the first key then does nothing.
    std::function<void (std::function<void (const juce::String&)>)> checkForUpdates;
};

// One row of the table: the value is drawn in the accent text colour when highlighted.
struct AboutRow
{
    juce::String label;
    juce::String value;
    bool highlight = false;
};

class AboutCard : public juce::Component
{
public:
    // A key of the card (its tooltip is the button's own): filled with *accent when set, else a plain
    // glass key.
    class Key : public juce::Button
    {
    public:
        explicit Key (const juce::String& label);
        const juce::Colour* accent = nullptr;
        void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;
    };

    // Layout of the card in its own pixels.
    static constexpr int leftColumnWidth = 340;
    static constexpr int rightColumnX = 380;
    static constexpr int rowHeight = 36;
    static constexpr int keyHeight = 36;
    static constexpr int keyGap = 10;

    explicit AboutCard (AboutInfo info);
    ~AboutCard() override;

    // Reads the update state, rebuilds the rows, enables the first key unless a check from this
    // card is running, places the keys and repaints.
    void refreshRows();

    void resized() override;
    void paint (juce::Graphics& g) override;

    const std::vector<AboutRow>& getRows() const noexcept { return rows; }
    bool isChecking() const noexcept { return checking; }
    Key& getCheckKey() noexcept { return checkKey; }
    Key& getManualKey() noexcept { return manualKey; }
    Key& getWebsiteKey() noexcept { return websiteKey; }

    // Top of the rows block, and of the credits, for the card's current size and rows.
    int rowsTop() const;
    int creditsTop() const { return getHeight() - 84; }
    // Width of the right column.
    int rightColumnWidth() const { return juce::jmax (0, getWidth() - 416); }

private:
    void startCheck();

    AboutInfo info;
    AboutUpdate lastUpdate;
    bool checking = false;
    juce::String lastCheckMessage;
    std::vector<AboutRow> rows;
    Key checkKey, manualKey, websiteKey;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutCard)
};
} // namespace vesk
