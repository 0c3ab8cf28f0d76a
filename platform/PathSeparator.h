#pragma once
// The separator in the paths the station builds: Windows's on Windows (a
// device root such as Z:\tmp\units reaches a Linux presenter's folders under
// Wine), else '/'.
namespace platform {

#ifdef _WIN32
inline constexpr char PATH_SEPARATOR = '\\';
#else
inline constexpr char PATH_SEPARATOR = '/';
#endif

}  // namespace platform
