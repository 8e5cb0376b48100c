/* SPDX-License-Identifier: MIT */
/*
 * A VISA header in the older generation (ViRsrc names, ViBuf write
 * buffers), for the recording VISA that the tests link. It declares only
 * what visacomm's classes and their tests use.
 */
#ifndef RECORDINGVISA_VISA_H
#define RECORDINGVISA_VISA_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_LP64) || defined(__LP64__)
/* Keeps VISA's integers 32 bits wide under each data model: where long has 64 bits (LP64), int
   takes its place, while 64-bit Windows can keep long. */
typedef unsigned int ViUInt32;
typedef int ViInt32;
typedef unsigned long long ViAttrState;
#elif defined(_WIN64)
typedef unsigned long ViUInt32;
typedef long ViInt32;
typedef unsigned long long ViAttrState;
#else
typedef unsigned long ViUInt32;
typedef long ViInt32;
/* Attribute states are only 32 bits wide here, against 64 bits in the two branches above. */
typedef ViUInt32 ViAttrState;
#endif

/* VISA's calling convention: __stdcall on 32-bit Windows. */
#if defined(_WIN32) && !defined(_WIN64)
#define _VI_FUNC __stdcall
#else
#define _VI_FUNC
#endif
typedef unsigned short ViUInt16;
typedef unsigned char ViByte;
typedef char ViChar;
/* Signed, so that errors are negative while success is zero and warnings are positive. */
typedef ViInt32 ViStatus;
typedef ViUInt32 ViObject;
typedef ViObject ViSession;
typedef ViUInt32 ViAttr;
typedef ViUInt32 ViAccessMode;
typedef ViSession *ViPSession;
typedef ViUInt32 *ViPUInt32;
/* Points to non-const bytes, so a caller with const data must cast it for viWrite. */
typedef ViByte *ViBuf;
typedef ViByte *ViPBuf;
typedef ViChar *ViRsrc;

#define VI_NULL 0
#define VI_TRUE 1
#define VI_FALSE 0
/* Written as a subtraction because 2147483648 does not fit a 32-bit long. Adding a code gives the
   error: VI_ERROR_TMO is -2147483648 + 0x3FFF0015 = -1073807339, or 0xBFFF0015 as 32 bits. */
#define _VI_ERROR (-2147483647L - 1)
#define VI_SUCCESS 0L
#define VI_SUCCESS_TERM_CHAR 0x3FFF0005L
#define VI_SUCCESS_MAX_CNT 0x3FFF0006L
#define VI_WARN_NULL_OBJECT 0x3FFF0082L
#define VI_WARN_NSUP_ATTR_STATE 0x3FFF0084L
#define VI_WARN_NSUP_BUF 0x3FFF0088L
#define VI_ERROR_SYSTEM_ERROR (_VI_ERROR + 0x3FFF0000L)
#define VI_ERROR_INV_OBJECT (_VI_ERROR + 0x3FFF000EL)
#define VI_ERROR_RSRC_NFOUND (_VI_ERROR + 0x3FFF0011L)
#define VI_ERROR_INV_RSRC_NAME (_VI_ERROR + 0x3FFF0012L)
#define VI_ERROR_TMO (_VI_ERROR + 0x3FFF0015L)
#define VI_ERROR_NSUP_ATTR (_VI_ERROR + 0x3FFF001DL)
#define VI_ERROR_NSUP_ATTR_STATE (_VI_ERROR + 0x3FFF001EL)
#define VI_ERROR_IO (_VI_ERROR + 0x3FFF003EL)

#define VI_ATTR_RSRC_NAME 0xBFFF0002UL
#define VI_ATTR_TMO_VALUE 0x3FFF001AUL
#define VI_ATTR_ASRL_BAUD 0x3FFF0021UL
#define VI_ATTR_ASRL_DATA_BITS 0x3FFF0022UL
#define VI_ATTR_ASRL_PARITY 0x3FFF0023UL
#define VI_ATTR_ASRL_STOP_BITS 0x3FFF0024UL
#define VI_ATTR_TERMCHAR_EN 0x3FFF0038UL
#define VI_ASRL_PAR_NONE 0
#define VI_ASRL_STOP_ONE 10
#define VI_TMO_INFINITE 0xFFFFFFFFUL

/* The buffer masks are separate bits, so they combine with OR: 16 | 32 = 48 names both serial
   buffers. */
#define VI_READ_BUF 1
#define VI_WRITE_BUF 2
#define VI_ASRL_IN_BUF 16
#define VI_ASRL_OUT_BUF 32

ViStatus _VI_FUNC viOpenDefaultRM(ViPSession vi);
ViStatus _VI_FUNC viOpen(ViSession sesn, ViRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi);
ViStatus _VI_FUNC viClose(ViObject vi);
ViStatus _VI_FUNC viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value);
ViStatus _VI_FUNC viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size);
ViStatus _VI_FUNC viRead(ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 retCount);
ViStatus _VI_FUNC viWrite(ViSession vi, ViBuf buf, ViUInt32 count, ViPUInt32 retCount);
/* Writes through an untyped pointer, so the variable must have the attribute's own width, or be a
   character array for text. */
ViStatus _VI_FUNC viGetAttribute(ViObject vi, ViAttr attr, void *value);
/* No length is passed, so desc must have room for the longest description; VISA asks for 256
   characters. */
ViStatus _VI_FUNC viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]);

#ifdef __cplusplus
}
#endif

#endif
