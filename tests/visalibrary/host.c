/* SPDX-License-Identifier: MIT */
/* A plain C host of libvisacomm-visa: finds nothing it needs but visa.h
 * and the library. Queries *IDN? of the resource named on the command
 * line, checks a time-out and a bad name, and prints the reply.
 *
 *   host RESOURCE
 */
#include <visa.h>

#include <stdio.h>
#include <string.h>

static int check(ViSession rm, ViStatus status, ViStatus expected, const char *what)
{
    char text[256];
    if (status == expected)
        return 1;
    viStatusDesc(rm, status, text);
    fprintf(stderr, "%s: %s\n", what, text);
    return 0;
}

int main(int argc, char **argv)
{
    ViSession rm = VI_NULL, vi = VI_NULL;
    ViUInt32 count = 0;
    ViChar reply[256];
    ViUInt16 type = 0, number = 0;
    static const char query[] = "*IDN?\n";
    static const char silent[] = "SILENT\n";
    int ok = 1;

    if (argc != 2) {
        fprintf(stderr, "usage: host RESOURCE\n");
        return 2;
    }
    if (!check(rm, viOpenDefaultRM(&rm), VI_SUCCESS, "viOpenDefaultRM"))
        return 1;
    ok = ok && check(rm, viParseRsrc(rm, argv[1], &type, &number), VI_SUCCESS, "viParseRsrc");
    ok = ok && type == VI_INTF_ASRL;
    ok = ok && check(rm, viOpen(rm, argv[1], VI_NULL, 0, &vi), VI_SUCCESS, "viOpen");
    ok = ok && check(rm, viSetAttribute(vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS, "viSetAttribute");
    ok = ok
        && check(rm, viWrite(vi, (ViConstBuf)query, (ViUInt32)strlen(query), &count), VI_SUCCESS, "viWrite");
    ok = ok && check(rm, viRead(vi, (ViPBuf)reply, sizeof reply - 1, &count), VI_SUCCESS, "viRead");
    if (ok) {
        reply[count] = '\0';
        printf("%s", reply);
    }
    ok = ok
        && check(rm, viWrite(vi, (ViConstBuf)silent, (ViUInt32)strlen(silent), &count), VI_SUCCESS,
                 "viWrite");
    ok = ok && check(rm, viRead(vi, (ViPBuf)reply, sizeof reply, &count), VI_ERROR_TMO, "time-out");
    ok = ok && check(rm, viOpen(rm, "ASRL1::SOCKET", VI_NULL, 0, &vi), VI_ERROR_INV_RSRC_NAME, "bad name");
    ok = check(rm, viClose(rm), VI_SUCCESS, "viClose") && ok;
    return ok ? 0 : 1;
}
