// The command line of an elevated relaunch: a marker, then NAME=VALUE for each variable of the
// environment handed over. Pure text work, no system calls.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velmor::platform::win {

inline constexpr const char* kRelaunchMarker = "--velmor-elevated-relaunch";

// Whether the variable goes along: what makes the elevated instance the same device talking to
// the same server (DATA_DIR, SERVER_URL, VELMOR_* but the take-over ID, which the relauncher sets).
bool passedOnRelaunch(const std::string& name);

// The marker and every pair, each quoted by the Windows rules.
std::string relaunchParameters(const std::vector<std::pair<std::string, std::string>>& environment);

// The pairs of a command line made by relaunchParameters (arguments after the program's name);
// nothing when the marker is not first. Only names passedOnRelaunch() accepts, and the take-over
// ID, are taken: a crafted command line cannot set PATH or anything else.
std::vector<std::pair<std::string, std::string>> relaunchEnvironment(const std::vector<std::string>& args);

}  // namespace velmor::platform::win
