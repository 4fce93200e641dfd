// Whether this machine has a GPU that this process may draw with.
#pragma once

#include <string>

namespace vantmoor::platform {

// True when the folder of DRM devices holds a render node ("renderD…") that
// this process may open for reading and writing. Without one, OpenGL on this
// machine is Mesa's software rasterizer: a virtual machine, a container, a
// remote or virtual display, or a user outside the GPU's group.
bool gpu_render_node_available(const std::string& device_folder = "/dev/dri");

}  // namespace vantmoor::platform
