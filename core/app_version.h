#pragma once

// The version data the application answers with. The version check compares
// the published latest version with kShortVersion, not with the numbers.
namespace quillet::version {

inline constexpr int kMajor = 2;
inline constexpr int kMinor = 7;
inline constexpr int kBug = 5;
inline constexpr int kNonRelease = 0;
inline constexpr int kStageFinal = 3;
inline constexpr const char *kShortVersion = "2.75";
inline constexpr const char *kPackageInfo = "2.75";
inline constexpr const char *kLongVersion = "Quillet 2.75, a digital stamp for PDF files";

} // namespace quillet::version
