// The connection runtime's process-wide start and end.
#pragma once

// Starts the connection runtime once per process (settings, its mutex, the
// crypto library). 0, or -1 after reporting.
int RVExtInit();

// Ends the connection runtime: every connection and its messages freed.
void RVExtShutdown();

struct RVExt;
struct RVMutex;

// The runtime's connection mutex, last in the order get, send, attribute,
// runtime; null before RVExtInit.
RVMutex* RVExtRuntimeMutex();

// Links a connection record into the runtime's list of connections, under
// the connection mutex when there is one.
void RVExtLink(RVExt* ext);
