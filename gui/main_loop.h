// The window thread: the main loop of a layout, and how other threads
// reach the toolkit (every toolkit call runs on the thread that called
// GUIInit; another thread hands its request over and waits for the
// answer, or posts an application message).
#pragma once

#include "gui/layout.h"

// First application message number and the last.
constexpr int kGUIAppMessageFirst = 0x8000;
constexpr int kGUIAppMessageLast = 0xBFFF;

// Shows the layout's window (hidden with Hidden, minimised with Minimized,
// else shown and raised), focuses the first-input widget when one was
// asked for, and handles events until the window is destroyed. 0, or -1
// when the layout has no window.
int GUIMainLoop(GUILayout* layout);

// 1 on the window thread (the thread of GUIInit; every thread before it).
int GUIOnWindowThread();

// Runs `proc(arg)` on the window thread and returns when it has run: at
// once on the window thread, else handed over (the window thread must be
// running a main loop or GUIRunPending). 0, or -1 when it cannot be
// handed over.
int GUIRunOnWindowThread(void (*proc)(void* arg), void* arg);

// Posts an application message (kGUIAppMessageFirst to
// kGUIAppMessageLast) to a layout's window from any thread: the root's
// application-message callback gets it on the window thread, in the order
// posted, while the window is open. 0, or -1 for a message outside the
// range or when it cannot be posted.
int GUIPostAppMessage(GUILayout* layout, int msg, long wparam, long lparam);

// Handles the events waiting now, or the first to come within `seconds`
// (window thread; tests and loops of their own).
void GUIRunPending(double seconds);
