#pragma once

#include <map>
#include <string>

namespace torvel_test
{
// The resources the X server holds for one client, by type ("WINDOW", "COLORMAP", "PIXMAP", ...),
// as its X-Resource extension counts them: the client is the one that made the given resource (a
// window, say). Asked on a connection of its own; empty when the display cannot be opened or the
// server has no such extension (the virtual display of the tests has it).
std::map<std::string, int> xResourcesOfClient (unsigned long anyResourceOfTheClient);
} // namespace torvel_test
