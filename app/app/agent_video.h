// The agent's video through the program's own streamer, when the launch configuration asks for it
// and this machine has the GStreamer elements; otherwise the agent's page streams its canvas.
#pragma once

#include "app/app/launch_config.h"
#include "app/internal/controller/video_stream.h"

namespace velmor {

// Empty when the agent's page is to send the video.
controller::VideoStreamFactory agentVideoFactory(const LaunchConfig& launch);

}  // namespace velmor
