/*
 * Tells, before Qt starts, whether a display can be reached.
 */
#include "DisplayCheck.h"

#include <xcb/xcb.h>

#include <cstdlib>

const char kNoDisplayMessage[] = "Vellumax is a desktop application and needs a display (X11 or Wayland).\n"
                                 "To run it without one, start it under a virtual X server:\n"
                                 "  xvfb-run -a scripts/run [FILE...]\n";

namespace {

// True only for a variable that is set and not empty.
bool Set(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

bool DisplayAvailable()
{
    if (Set("QT_QPA_PLATFORM") || Set("WAYLAND_DISPLAY"))
        return true;
    if (!Set("DISPLAY"))
        return false;
    // A null name makes xcb use DISPLAY; the connection is only a probe and is closed at once.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reached = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    return reached;
}
