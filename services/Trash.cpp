/*
 * Moves a file or folder into the desktop trash: through GIO's g_file_trash on Linux and BSD,
 * through JUCE's File::moveToTrash elsewhere, with false for an empty path or missing file.
 */
#include "services/Trash.h"

#if JUCE_LINUX || JUCE_BSD
#include <gio/gio.h>
#endif

namespace vesk::trash
{
bool moveToTrash (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || !file.exists())
        return false;
#if JUCE_LINUX || JUCE_BSD
    GFile* g = g_file_new_for_path (file.getFullPathName().toRawUTF8());
    GError* error = nullptr;
    const bool trashed = g_file_trash (g, nullptr, &error) != FALSE;
    // The GIO error is only freed, never reported, so callers learn of a failure solely through
    // the false result.
    if (error != nullptr)
        g_error_free (error);
    g_object_unref (g);
    return trashed;
#else
    return file.moveToTrash();
#endif
}
} // namespace vesk::trash
