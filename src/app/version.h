#pragma once
// The version shown on the main window and by --version.
namespace kestrel {
inline constexpr const char* kVersionCaption = "beta3";
inline constexpr int kBuildNumber = 303;
}  // namespace kestrel
