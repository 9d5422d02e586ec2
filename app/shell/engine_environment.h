// Process environment the web engine reads once, when QApplication brings it up; it must be set
// before that.
#pragma once

#include <string>

namespace velmor::shell {

// The engine's own flags plus ours: host ICE candidates stay plain addresses (libnice on the
// agent cannot resolve the mDNS names Chromium would put instead), and media may play without
// a click (the session video starts on a signal, not a gesture). `existing` is kept in front;
// our feature joins an existing --disable-features list, and an existing autoplay policy wins.
std::string chromiumFlags(const std::string& existing);

// Sets QTWEBENGINE_CHROMIUM_FLAGS, and QTWEBENGINE_DISABLE_SANDBOX=1 when running as root
// (Chromium's sandbox refuses to start under root).
void prepareWebEngineEnvironment();

}  // namespace velmor::shell
