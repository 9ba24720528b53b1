#pragma once
// The application's icon as a PNG file (512x512, RGBA), compiled into the
// program at build time by torvane_make_icon.
#include <span>

namespace torvane::icon {
std::span<const unsigned char> window_icon_png();
}  // namespace torvane::icon
