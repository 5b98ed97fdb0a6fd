// The connection runtime's process-wide start and end.
#pragma once

struct RVExt;
struct RVMutex;

// Starts the connection runtime once per process (settings, its mutex, the
// crypto library). 0, or -1 after reporting.
int RVExtInit();

// Ends the connection runtime: every connection and its messages freed.
void RVExtShutdown();

// The runtime's connection mutex, or null before RVExtInit succeeded.
RVMutex* RVExtMutex();

// Links a connection record into the runtime's list of connections, under
// the connection mutex when there is one.
void RVExtLink(RVExt* ext);
