// The build date the About box shows; its own file, so that only it
// follows the date from build to build.
#include "tool/gui_client.h"

#ifndef TQ_BUILD_DATE
#define TQ_BUILD_DATE "unknown"
#endif

const char* GUIClientBuildDate() { return TQ_BUILD_DATE; }
