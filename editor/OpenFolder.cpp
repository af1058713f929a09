#include "editor/OpenFolder.h"

#if !JUCE_WINDOWS
#include <cerrno>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace skarvel::ui
{
juce::File findFolderOpener()
{
#if JUCE_WINDOWS
    return {};
#else
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    for (const auto& entry : juce::StringArray::fromTokens (path, ":", {}))
    {
        // Only absolute PATH entries count: a relative one would depend on the host's working folder.
        if (!juce::File::isAbsolutePath (entry))
            continue;
        const auto candidate = juce::File (entry).getChildFile ("xdg-open");
        if (candidate.existsAsFile() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }
    return {};
#endif
}

namespace
{
// Starts the desktop's opener with the path as its one argument, detached; true when it was started.
bool startOpener (const juce::String& path)
{
#if !JUCE_WINDOWS
    const auto opener = findFolderOpener();
    if (opener == juce::File())
        return false;

    // Everything the child needs is prepared here: between fork and exec only async-signal-safe
    // calls are made.
    const juce::String program = opener.getFullPathName();
    const juce::String argument = path;
    char* const argv[] = {const_cast<char*> (program.toRawUTF8()), const_cast<char*> (argument.toRawUTF8()),
                          nullptr};

    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        // The child starts the opener in a grandchild and leaves at once, so the opener belongs to
        // init and never lingers as a zombie of the host.
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == 0)
        {
            execve (argv[0], argv, environ);
            _exit (127);
        }
        _exit (grandchild < 0 ? 1 : 0);
    }

    int status = 0;
    while (waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
#else
    return juce::File (path).startAsProcess();
#endif
}
} // namespace

bool openFolder (const juce::File& folder)
{
    if (folder.getFullPathName().isEmpty())
        return false;
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        return false;
    if (!folder.isDirectory())
        return false;
    return startOpener (folder.getFullPathName());
}

bool openDocument (const juce::File& file)
{
    return file.existsAsFile() && startOpener (file.getFullPathName());
}
} // namespace skarvel::ui
