// Stop requests of a foreground server: SIGTERM and SIGINT set a flag that
// its loops poll; a broken pipe never ends the process.
#pragma once

// Installs the handlers (once; later calls do nothing). 0, or -1.
int PlatStopSignalsInstall();

// 1 once SIGTERM or SIGINT arrived (or PlatStopRequest was called), else 0.
int PlatStopRequested();

// Sets the stop flag as a signal would.
void PlatStopRequest();
