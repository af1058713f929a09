/*
 * Finds files compiled into BinaryData by file name: a linear search of originalFilenames gives an
 * index, and the resource name at that index fetches the bytes.
 */
#include "kit/Resources.h"

#include "BinaryData.h"

namespace vesk::resources
{
juce::String resourceNameFor (const juce::String& fileName)
{
    return fileName.replaceCharacter ('.', '_').removeCharacters ("-");
}

int embeddedFileCount()
{
    return BinaryData::namedResourceListSize;
}

int indexOfEmbeddedFile (const juce::String& fileName)
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        if (fileName == BinaryData::originalFilenames[i])
            return i;
    return -1;
}

const char* findEmbeddedFile (const juce::String& fileName, int& size)
{
    // size is zeroed first, so a miss returns null with size 0.
    size = 0;
    const int index = indexOfEmbeddedFile (fileName);
    if (index < 0)
        return nullptr;
    return BinaryData::getNamedResource (BinaryData::namedResourceList[index], size);
}
} // namespace vesk::resources
