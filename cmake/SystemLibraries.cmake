# Debian's JUCE is built without its bundled zlib and image sources: the system libraries take
# their place. (The framework's FLAC and Ogg Vorbis codecs are not built, so libFLAC, libvorbis
# and libogg are not needed.)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TORVEL_SYSTEM_AUDIO REQUIRED IMPORTED_TARGET zlib libpng libjpeg)

# The codec preview's Opus, AAC and MP3 round trips, and the reference tracks' FLAC, Ogg Vorbis and
# MP3 files (read through libavformat).
pkg_check_modules(TORVEL_CODECS REQUIRED IMPORTED_TARGET opus libavcodec libavformat libavutil libswresample)

# The desktop's trash for deleted presets.
pkg_check_modules(TORVEL_GIO REQUIRED IMPORTED_TARGET gio-2.0)

add_library(torvel_system_libraries INTERFACE)
add_library(torvel::system_libraries ALIAS torvel_system_libraries)
target_link_libraries(torvel_system_libraries INTERFACE PkgConfig::TORVEL_SYSTEM_AUDIO PkgConfig::TORVEL_CODECS
  PkgConfig::TORVEL_GIO)
