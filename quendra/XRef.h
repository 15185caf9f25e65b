#pragma once

#include <memory>

// Owns one reference on a counted object (one with Keep and Release, such as XPixelMap, XColorSpace, XShade,
// XFont, XBuffer and the streams): the reference is given back with Release when the handle goes, also on
// the way out of a throw. `release()` hands the reference on to a caller that takes it.
template <typename T>
struct XReleaser {
    void operator()(T* object) const noexcept { object->Release(); }
};

template <typename T>
using XRef = std::unique_ptr<T, XReleaser<T>>;

// A handle on one more reference to `object` (null stays null).
template <typename T>
XRef<T> XKeepRef(T* object)
{
    if (object)
        object->Keep();
    return XRef<T>(object);
}
