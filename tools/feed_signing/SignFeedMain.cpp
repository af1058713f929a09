// torvel_sign_feed: signs an update feed.
//
//   torvel_sign_feed <private key file> <feed.json> [signed.json]
//
// The key file holds "privateExponent,modulus" in hexadecimal (juce_key_from_pem.sh makes it from an
// OpenSSL key). The signed feed is written in its canonical one-line form to signed.json, or to the
// standard output.
#include "tools/feed_signing/FeedSigner.h"

#include <iostream>

int main (int argc, char* argv[])
{
    if (argc < 3 || argc > 4)
    {
        std::cerr << "usage: torvel_sign_feed <private key file> <feed.json> [signed.json]\n";
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const juce::RSAKey key (cwd.getChildFile (argv[1]).loadFileAsString().trim());
    const auto feedText = cwd.getChildFile (argv[2]).loadFileAsString();

    const auto signedText = vesk::online::signing::signFeedText (feedText, key);
    if (signedText.isEmpty())
    {
        std::cerr << "torvel_sign_feed: the key is not valid or the feed is not a JSON object\n";
        return 1;
    }

    if (argc == 4)
    {
        if (!cwd.getChildFile (argv[3]).replaceWithText (signedText, false, false, "\n"))
        {
            std::cerr << "torvel_sign_feed: cannot write " << argv[3] << "\n";
            return 1;
        }
    }
    else
        std::cout << signedText;
    return 0;
}
