// SPDX-License-Identifier: MIT
// visaquery --list: the serial resources the built-in VISA layer finds.
// It lists ports without opening any of them.
#include "listresources.h"

#include <visa.h>

#include <cstdio>

int listResources()
{
    ViSession rm = VI_NULL;
    if (viOpenDefaultRM(&rm) < VI_SUCCESS) {
        std::fprintf(stderr, "visaquery: no VISA resource manager\n");
        return 1;
    }
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    ViChar name[VI_FIND_BUFLEN];
    const ViStatus status = viFindRsrc(rm, "?*::INSTR", &list, &count, name);
    int exitStatus = 0;
    // An empty search does not count as a failure: the note goes to stderr and the exit status
    // stays 0.
    if (status == VI_ERROR_RSRC_NFOUND) {
        std::fprintf(stderr, "visaquery: no serial resource found\n");
    } else if (status < VI_SUCCESS) {
        ViChar text[256];
        viStatusDesc(rm, status, text);
        std::fprintf(stderr, "visaquery: cannot list resources: %s\n", text);
        exitStatus = 1;
    } else {
        std::printf("%s\n", name);
        // viFindRsrc already put the first name in the buffer, so i starts at 1: a count of 3
        // takes two viFindNext calls, each overwriting name.
        for (ViUInt32 i = 1; i < count && viFindNext(list, name) >= VI_SUCCESS; ++i)
            std::printf("%s\n", name);
        // Only a successful search leaves a list to close; the other branches close just rm.
        viClose(list);
    }
    viClose(rm);
    return exitStatus;
}
