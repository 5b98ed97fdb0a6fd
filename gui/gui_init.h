// Setting up and releasing the toolkit's window system.
#pragma once

#include <cstddef>
#include <cstdint>

// Sets up the window system of the selected instance: opens the display,
// reads the screen measures, selects the themed or plain look from the
// client preferences (UseWindowsThemes), and reads the font files; the
// calling thread becomes the window thread. Once: while the toolkit is set
// up, later calls return 0 at once. 0, or -1 after reporting "Window
// System Error: %s" with the instance's reason.
int GUIInit();

// Closes every open layout window, releases the fonts and closes the
// display (when GUIInit opened it).
void GUIShutdown();

// The window thread's id (0 before GUIInit).
uint64_t GUIWindowThread();
