// How the web view draws the page.
//
// The page is flat: text in tables and bars, no animation, transform, video, canvas or
// WebGL. Nothing of it gains from GPU compositing, while compositing costs every update a
// layer flush and a composition pass, and on machines without a GPU (remote desktops,
// virtual machines) that pass runs through software OpenGL, which costs the web process
// more than the page itself. So the view paints without compositing.
//
// ORVALIS_GPU_COMPOSITING=1 in the environment turns GPU compositing back on (WebKit's own
// default); unset or anything else, the view paints without it.
#pragma once

#include <webkit2/webkit2.h>

namespace orvalis_gui {

inline constexpr const char* kGpuCompositingVariable = "ORVALIS_GPU_COMPOSITING";

// Whether the view composites on the GPU, from ORVALIS_GPU_COMPOSITING.
bool gpu_compositing_wanted();

// Sets the hardware-acceleration policy of `view` as above. Call before the page loads.
void apply_web_view_settings(WebKitWebView* view);

}  // namespace orvalis_gui
