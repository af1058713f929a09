# Debian's JUCE is built without its bundled zlib, FLAC and Ogg Vorbis sources: the system
# libraries take their place.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TORVEL_SYSTEM_AUDIO REQUIRED IMPORTED_TARGET
  flac vorbis vorbisenc vorbisfile ogg zlib libpng libjpeg)

add_library(torvel_system_libraries INTERFACE)
add_library(torvel::system_libraries ALIAS torvel_system_libraries)
target_link_libraries(torvel_system_libraries INTERFACE PkgConfig::TORVEL_SYSTEM_AUDIO)
