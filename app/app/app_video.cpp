// The agent side of the video path. Until the native streamer runs, the page's canvas streamer
// sends the agent's screen and every video signal goes to the UI.
#include "app/app/app.h"

namespace velmor {

std::string App::getVideoMode() { return "canvas"; }

bool App::routeVideoSignalToStreamer(const std::string&, const std::string&) { return false; }

void App::stopVideoStreamer(const session::Session*) {}

}  // namespace velmor
