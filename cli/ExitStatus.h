// Exit statuses of ztflash: scripts rely on them.
#pragma once

inline constexpr int kExitFlashed = 0;     // every tracker flashed
inline constexpr int kExitNotFlashed = 1;  // some tracker failed, refused, stopped, restarted
inline constexpr int kExitUsage = 2;       // usage error, or an image that fails its checks
inline constexpr int kExitNoDriver = 3;    // no driver library
inline constexpr int kExitNoTracker = 4;   // no tracker found
// 5: another loader holds the devices; 2 also: the instance lock cannot be made. A refused start
// says so with the station's words and statuses for both front ends (station/LoaderRefusal.h).
inline constexpr int kExitSignalled = 130;  // ended by SIGINT or SIGTERM
