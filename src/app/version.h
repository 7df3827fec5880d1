#pragma once
// The version shown on the main window and by --version. The package's version (the project's,
// 0.3.303) comes from the build, so that --version and the installed package agree.
namespace kestrel {
inline constexpr const char* kVersionCaption = "beta3";
inline constexpr int kBuildNumber = 303;
inline constexpr const char* kPackageVersion = KESTREL_PACKAGE_VERSION;
}  // namespace kestrel
