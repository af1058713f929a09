#pragma once

#include <juce_core/juce_core.h>

// Lookups of the files compiled into the module. The generated tables FontData (the seven brand
// faces), SymbolFontData (the symbol face) and BinaryData (skin pictures, logos, the skin layout)
// name each file by its resource name: the file name with every "." turned into "_" and every "-"
// dropped ("wordmark-dark.svg" is wordmarkdark_svg).
namespace vesk::resources
{
// The resource name that the generator gives a file name.
juce::String resourceNameFor (const juce::String& fileName);

// Bytes of a BinaryData file given its file name ("monogram-dark.svg"): the first exact match in
// BinaryData::originalFilenames, fetched by the resource name at the same index. Null and size 0
// when no file has that name.
const char* findEmbeddedFile (const juce::String& fileName, int& size);

// Index of a file name in BinaryData::originalFilenames, or -1.
int indexOfEmbeddedFile (const juce::String& fileName);

// Number of files in BinaryData.
int embeddedFileCount();
} // namespace vesk::resources
