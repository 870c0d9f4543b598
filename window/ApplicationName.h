// The application's name as the desktop shows it (taskbar, window list).
#pragma once

namespace varnek {

// Names the application "Varnek Remote Control". Given as the application's name and not as
// its display name: Qt appends a display name set of its own to the title of every window
// it hands to the window manager ("Varnek Remote Control V1.0 — Varnek Remote Control"),
// while the application's name only stands in for it.
void NameApplication();

} // namespace varnek
