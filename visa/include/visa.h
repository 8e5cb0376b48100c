/* SPDX-License-Identifier: MIT */
/*
 * The VISA function interface as far as visacomm's own serial layer provides
 * it: the standard's types, constants and functions with their published
 * names and values, in the newer header generation (const resource name and
 * write buffer). Code written against this header builds against a vendor's
 * visa.h as well.
 */
#ifndef VISACOMM_VISA_H
#define VISACOMM_VISA_H

#if defined(_WIN32) && !defined(_WIN64)
/* _WIN32 is defined on 64-bit Windows too, hence the second test. Only 32-bit x86 code has to
   agree on __stdcall, where the called function clears the stack; a caller built with another
   convention would leave the stack pointer wrong. */
#define _VI_FUNCH __stdcall
#else
#define _VI_FUNCH
#endif
/* The Windows DLL exports the functions it defines, and only those. */
#if defined(_WIN32) && defined(VISACOMM_VISA_BUILDING_DLL)
#define _VI_FUNC __declspec(dllexport) _VI_FUNCH
#else
/* Clients get the calling convention without an export. Calls to a Windows DLL still link without
   dllimport, through the import library. */
#define _VI_FUNC _VI_FUNCH
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 32-bit integers are int where long is 64 bits wide, long elsewhere. */
#if defined(_LP64) || defined(__LP64__)
typedef unsigned int ViUInt32;
/* Signed and unsigned must follow the same branch, so that both stay 32 bits wide. */
typedef int ViInt32;
#else
/* 64-bit Windows comes here too: it defines neither macro, and its long has 32 bits. As the type
   is int in one build and long in another, a printf format fits only after a cast; viStatusDesc
   casts to unsigned long for its %08lX. */
typedef unsigned long ViUInt32;
typedef long ViInt32;
#endif
typedef unsigned short ViUInt16;
typedef unsigned char ViUInt8;
typedef char ViChar;
/* Unsigned bytes, so that data above 127 is not taken for negative. In C++ a char buffer needs a
   cast to be passed as a ViPBuf. */
typedef unsigned char ViByte;

/* Two bytes wide, unlike C++ bool. A pointer to a bool must not be passed off as one to a
   ViBoolean, as writing through it would overrun the variable. */
typedef ViUInt16 ViBoolean;
/* Signed on purpose: the sign separates failure from success. Errors are negative; VI_SUCCESS, the
   other completion codes and the warnings are zero or above, so the test for failure is status <
   VI_SUCCESS. */
typedef ViInt32 ViStatus;
/* Sessions, find lists and events are all this one integer type, so the compiler does not notice
   when one is passed for another. The functions sort them out at run time: viClose, for one, tries
   the find lists before the session table. */
typedef ViUInt32 ViObject;
typedef ViUInt32 ViSession;
typedef ViUInt32 ViAttr;
typedef ViUInt32 ViAccessMode;
typedef ViSession *ViPSession;
typedef ViUInt32 *ViPUInt32;
typedef ViByte *ViBuf;
typedef ViByte *ViPBuf;
/* Lets viWrite take constant data without a cast. */
typedef const ViByte *ViConstBuf;
typedef ViChar *ViRsrc;
typedef const ViChar *ViConstRsrc;
typedef void *ViPAttrState;
typedef short ViInt16;
/* Spelled signed because plain char may be unsigned, depending on the platform. */
typedef signed char ViInt8;
typedef unsigned long long ViUInt64;
typedef long long ViInt64;
typedef ViUInt8 *ViPUInt8;
typedef ViUInt16 *ViPUInt16;
typedef ViInt16 *ViPInt16;
typedef ViUInt64 *ViPUInt64;
/* The same type as ViPUInt8. The separate name marks a parameter as a block of values, such as
   buf8 in viMoveIn8, where val8 in viIn8 is a single one. */
typedef ViUInt8 *ViAUInt8;
typedef ViUInt16 *ViAUInt16;
typedef ViUInt32 *ViAUInt32;
typedef ViUInt64 *ViAUInt64;
typedef ViChar *ViString;
typedef const ViChar *ViConstString;
/* An array of unknown length. As a parameter it becomes a plain pointer, so it carries no size,
   and the callee cannot check the buffer. */
typedef ViChar ViAChar[];
typedef ViChar *ViPChar;
typedef ViString ViKeyId;
typedef ViConstString ViConstKeyId;
typedef ViUInt32 ViVersion;
typedef ViUInt32 ViEventType;
typedef ViEventType *ViPEventType;
typedef ViObject ViEvent;
typedef ViEvent *ViPEvent;
typedef ViUInt32 ViEventFilter;
/* Being a ViObject, a find list is released with viClose like a session. */
typedef ViObject ViFindList;
typedef ViFindList *ViPFindList;
typedef ViUInt32 ViJobId;
typedef ViJobId *ViPJobId;
typedef void *ViAddr;
typedef ViAddr *ViPAddr;
/* 64 bits in every build, for the functions ending in Ex. */
typedef ViUInt64 ViBusAddress64;
typedef ViBusAddress64 *ViPBusAddress64;
#if defined(_WIN64) || defined(_LP64) || defined(__LP64__)
/* In 64-bit builds this equals ViBusAddress64, so plain and Ex functions take the same offsets. */
typedef ViUInt64 ViBusAddress;
typedef ViUInt64 ViBusSize;
#else
/* Only 32 bits: an offset of 0x100000000 would be cut to 0 on conversion, and needs an Ex
   function. */
typedef ViUInt32 ViBusAddress;
typedef ViUInt32 ViBusSize;
#endif
typedef ViBusAddress *ViPBusAddress;
/* A handler has to be declared with _VI_FUNCH as well. On 32-bit Windows a function with the
   default convention has a different type and would clear the stack wrongly if forced in with a
   cast. */
typedef ViStatus(_VI_FUNCH *ViHndlr)(ViSession vi, ViEventType eventType, ViEvent event, ViAddr userHandle);

#if defined(_WIN64) || defined(_LP64) || defined(__LP64__)
/* As wide as a pointer, so that viSetAttribute can take an application's pointer by value. _WIN64
   is tested by name because long has 32 bits there and the LP64 macros are not defined. */
typedef unsigned long long ViAttrState;
#else
typedef ViUInt32 ViAttrState;
#endif

/* A plain 0 and not a pointer, because it also has to stand for a handle: viOpen and
   viOpenDefaultRM store it in the caller's session before they try anything. */
#define VI_NULL 0
#define VI_TRUE 1
#define VI_FALSE 0

/* Completion and warning codes */
#define VI_SUCCESS ((ViStatus)0)
/* Positive but not zero, as are the codes down to the warnings. Comparing a status with VI_SUCCESS
   for equality would take these for failures; use status >= VI_SUCCESS. */
#define VI_SUCCESS_EVENT_EN ((ViStatus)0x3FFF0002L)
#define VI_SUCCESS_EVENT_DIS ((ViStatus)0x3FFF0003L)
#define VI_SUCCESS_QUEUE_EMPTY ((ViStatus)0x3FFF0004L)
#define VI_SUCCESS_TERM_CHAR ((ViStatus)0x3FFF0005L)
/* Like VI_SUCCESS_TERM_CHAR, this tells how a transfer ended. The requested count was reached, so
   more data may still be waiting. */
#define VI_SUCCESS_MAX_CNT ((ViStatus)0x3FFF0006L)
#define VI_SUCCESS_DEV_NPRESENT ((ViStatus)0x3FFF007DL)
#define VI_SUCCESS_TRIG_MAPPED ((ViStatus)0x3FFF007EL)
#define VI_SUCCESS_QUEUE_NEMPTY ((ViStatus)0x3FFF0080L)
#define VI_SUCCESS_NCHAIN ((ViStatus)0x3FFF0098L)
#define VI_SUCCESS_NESTED_SHARED ((ViStatus)0x3FFF0099L)
#define VI_SUCCESS_NESTED_EXCLUSIVE ((ViStatus)0x3FFF009AL)
#define VI_SUCCESS_SYNC ((ViStatus)0x3FFF009BL)
#define VI_WARN_QUEUE_OVERFLOW ((ViStatus)0x3FFF000CL)
#define VI_WARN_CONFIG_NLOADED ((ViStatus)0x3FFF0077L)
#define VI_WARN_NULL_OBJECT ((ViStatus)0x3FFF0082L)
#define VI_WARN_NSUP_ATTR_STATE ((ViStatus)0x3FFF0084L)
/* viStatusDesc returns this for a code it has no entry for, but fills the description all the
   same: status 0x12345 gives a text that starts with "Unknown status 0x00012345". */
#define VI_WARN_UNKNOWN_STATUS ((ViStatus)0x3FFF0085L)
#define VI_WARN_NSUP_BUF ((ViStatus)0x3FFF0088L)
#define VI_WARN_EXT_FUNC_NIMPL ((ViStatus)0x3FFF00A9L)

/* Error codes: the bit pattern 0xBFFFxxxx, negative as a ViStatus */
#define _VI_ERROR (-2147483647L - 1)
/* The base is the lowest 32-bit number, written as a subtraction because 2147483648 does not fit a
   32-bit long. Adding keeps the sum in signed range: -2147483648 + 0x3FFF0000 (1073676288) is
   -1073807360, whose bits are 0xBFFF0000. A direct cast of 0xBFFF0000 would instead rely on
   converting a value that is out of range. */
#define VI_ERROR_SYSTEM_ERROR ((ViStatus)(_VI_ERROR + 0x3FFF0000L))
#define VI_ERROR_INV_OBJECT ((ViStatus)(_VI_ERROR + 0x3FFF000EL))
/* The same value under a second name, so a switch cannot have a case for each. viOpen returns it
   when the first argument is not an open resource manager, and also when the manager is closed
   while the open is under way. */
#define VI_ERROR_INV_SESSION VI_ERROR_INV_OBJECT
#define VI_ERROR_RSRC_LOCKED ((ViStatus)(_VI_ERROR + 0x3FFF000FL))
#define VI_ERROR_INV_EXPR ((ViStatus)(_VI_ERROR + 0x3FFF0010L))
#define VI_ERROR_RSRC_NFOUND ((ViStatus)(_VI_ERROR + 0x3FFF0011L))
#define VI_ERROR_INV_RSRC_NAME ((ViStatus)(_VI_ERROR + 0x3FFF0012L))
/* viOpen's answer to a mode with bits outside the two locks and VI_LOAD_CONFIG. Mode 8 is refused;
   modes 0 to 7 pass this check. */
#define VI_ERROR_INV_ACC_MODE ((ViStatus)(_VI_ERROR + 0x3FFF0013L))
/* -1073807360 + 0x15 is -1073807339, the number a log in decimal shows. A lock that viOpen waited
   for in vain reports this too. */
#define VI_ERROR_TMO ((ViStatus)(_VI_ERROR + 0x3FFF0015L))
#define VI_ERROR_CLOSING_FAILED ((ViStatus)(_VI_ERROR + 0x3FFF0016L))
#define VI_ERROR_INV_DEGREE ((ViStatus)(_VI_ERROR + 0x3FFF001BL))
#define VI_ERROR_INV_JOB_ID ((ViStatus)(_VI_ERROR + 0x3FFF001CL))
#define VI_ERROR_NSUP_ATTR ((ViStatus)(_VI_ERROR + 0x3FFF001DL))
#define VI_ERROR_NSUP_ATTR_STATE ((ViStatus)(_VI_ERROR + 0x3FFF001EL))
/* viSetAttribute on a resource manager reads the attribute first: one that can be read gets this
   code, any other VI_ERROR_NSUP_ATTR. */
#define VI_ERROR_ATTR_READONLY ((ViStatus)(_VI_ERROR + 0x3FFF001FL))
#define VI_ERROR_INV_LOCK_TYPE ((ViStatus)(_VI_ERROR + 0x3FFF0020L))
#define VI_ERROR_INV_ACCESS_KEY ((ViStatus)(_VI_ERROR + 0x3FFF0021L))
#define VI_ERROR_INV_EVENT ((ViStatus)(_VI_ERROR + 0x3FFF0026L))
#define VI_ERROR_INV_MECH ((ViStatus)(_VI_ERROR + 0x3FFF0027L))
#define VI_ERROR_HNDLR_NINSTALLED ((ViStatus)(_VI_ERROR + 0x3FFF0028L))
#define VI_ERROR_INV_HNDLR_REF ((ViStatus)(_VI_ERROR + 0x3FFF0029L))
#define VI_ERROR_INV_CONTEXT ((ViStatus)(_VI_ERROR + 0x3FFF002AL))
#define VI_ERROR_QUEUE_OVERFLOW ((ViStatus)(_VI_ERROR + 0x3FFF002DL))
#define VI_ERROR_NENABLED ((ViStatus)(_VI_ERROR + 0x3FFF002FL))
#define VI_ERROR_ABORT ((ViStatus)(_VI_ERROR + 0x3FFF0030L))
#define VI_ERROR_RAW_WR_PROT_VIOL ((ViStatus)(_VI_ERROR + 0x3FFF0034L))
#define VI_ERROR_RAW_RD_PROT_VIOL ((ViStatus)(_VI_ERROR + 0x3FFF0035L))
#define VI_ERROR_OUTP_PROT_VIOL ((ViStatus)(_VI_ERROR + 0x3FFF0036L))
#define VI_ERROR_INP_PROT_VIOL ((ViStatus)(_VI_ERROR + 0x3FFF0037L))
#define VI_ERROR_BERR ((ViStatus)(_VI_ERROR + 0x3FFF0038L))
#define VI_ERROR_IN_PROGRESS ((ViStatus)(_VI_ERROR + 0x3FFF0039L))
#define VI_ERROR_INV_SETUP ((ViStatus)(_VI_ERROR + 0x3FFF003AL))
#define VI_ERROR_QUEUE_ERROR ((ViStatus)(_VI_ERROR + 0x3FFF003BL))
#define VI_ERROR_ALLOC ((ViStatus)(_VI_ERROR + 0x3FFF003CL))
#define VI_ERROR_INV_MASK ((ViStatus)(_VI_ERROR + 0x3FFF003DL))
#define VI_ERROR_IO ((ViStatus)(_VI_ERROR + 0x3FFF003EL))
#define VI_ERROR_INV_FMT ((ViStatus)(_VI_ERROR + 0x3FFF003FL))
#define VI_ERROR_NSUP_FMT ((ViStatus)(_VI_ERROR + 0x3FFF0041L))
#define VI_ERROR_LINE_IN_USE ((ViStatus)(_VI_ERROR + 0x3FFF0042L))
#define VI_ERROR_NSUP_MODE ((ViStatus)(_VI_ERROR + 0x3FFF0046L))
#define VI_ERROR_SRQ_NOCCURRED ((ViStatus)(_VI_ERROR + 0x3FFF004AL))
#define VI_ERROR_INV_SPACE ((ViStatus)(_VI_ERROR + 0x3FFF004EL))
#define VI_ERROR_INV_OFFSET ((ViStatus)(_VI_ERROR + 0x3FFF0051L))
#define VI_ERROR_INV_WIDTH ((ViStatus)(_VI_ERROR + 0x3FFF0052L))
#define VI_ERROR_NSUP_OFFSET ((ViStatus)(_VI_ERROR + 0x3FFF0054L))
#define VI_ERROR_NSUP_VAR_WIDTH ((ViStatus)(_VI_ERROR + 0x3FFF0055L))
#define VI_ERROR_WINDOW_NMAPPED ((ViStatus)(_VI_ERROR + 0x3FFF0057L))
#define VI_ERROR_RESP_PENDING ((ViStatus)(_VI_ERROR + 0x3FFF0059L))
#define VI_ERROR_NLISTENERS ((ViStatus)(_VI_ERROR + 0x3FFF005FL))
#define VI_ERROR_NCIC ((ViStatus)(_VI_ERROR + 0x3FFF0060L))
#define VI_ERROR_NSYS_CNTLR ((ViStatus)(_VI_ERROR + 0x3FFF0061L))
/* What the functions in visa_unsupported.cpp answer on an open session or manager. It is a
   different code from VI_ERROR_NIMPL_OPER, so clients that test for one do not catch the other. */
#define VI_ERROR_NSUP_OPER ((ViStatus)(_VI_ERROR + 0x3FFF0067L))
#define VI_ERROR_INTR_PENDING ((ViStatus)(_VI_ERROR + 0x3FFF0068L))
#define VI_ERROR_ASRL_PARITY ((ViStatus)(_VI_ERROR + 0x3FFF006AL))
#define VI_ERROR_ASRL_FRAMING ((ViStatus)(_VI_ERROR + 0x3FFF006BL))
#define VI_ERROR_ASRL_OVERRUN ((ViStatus)(_VI_ERROR + 0x3FFF006CL))
#define VI_ERROR_TRIG_NMAPPED ((ViStatus)(_VI_ERROR + 0x3FFF006EL))
#define VI_ERROR_NSUP_ALIGN_OFFSET ((ViStatus)(_VI_ERROR + 0x3FFF0070L))
/* Given for a null output buffer by viStatusDesc, and by viGetAttribute on a resource manager. A
   null session pointer in viOpen or a null status pointer in viReadSTB is VI_ERROR_INV_PARAMETER
   instead. */
#define VI_ERROR_USER_BUF ((ViStatus)(_VI_ERROR + 0x3FFF0071L))
/* For a serial port, viOpen takes this as a reason to try again, waiting 5 ms between attempts
   while its deadline lasts. Without a lock in the mode that deadline is 0, so the caller sees the
   code after the first attempt. */
#define VI_ERROR_RSRC_BUSY ((ViStatus)(_VI_ERROR + 0x3FFF0072L))
#define VI_ERROR_NSUP_WIDTH ((ViStatus)(_VI_ERROR + 0x3FFF0076L))
#define VI_ERROR_INV_PARAMETER ((ViStatus)(_VI_ERROR + 0x3FFF0078L))
#define VI_ERROR_INV_PROT ((ViStatus)(_VI_ERROR + 0x3FFF0079L))
#define VI_ERROR_INV_SIZE ((ViStatus)(_VI_ERROR + 0x3FFF007BL))
#define VI_ERROR_WINDOW_MAPPED ((ViStatus)(_VI_ERROR + 0x3FFF0080L))
#define VI_ERROR_NIMPL_OPER ((ViStatus)(_VI_ERROR + 0x3FFF0081L))
#define VI_ERROR_INV_LENGTH ((ViStatus)(_VI_ERROR + 0x3FFF0083L))
#define VI_ERROR_INV_MODE ((ViStatus)(_VI_ERROR + 0x3FFF0091L))
#define VI_ERROR_SESN_NLOCKED ((ViStatus)(_VI_ERROR + 0x3FFF009CL))
#define VI_ERROR_MEM_NSHARED ((ViStatus)(_VI_ERROR + 0x3FFF009DL))
#define VI_ERROR_LIBRARY_NFOUND ((ViStatus)(_VI_ERROR + 0x3FFF009EL))
#define VI_ERROR_NSUP_INTR ((ViStatus)(_VI_ERROR + 0x3FFF009FL))
#define VI_ERROR_INV_LINE ((ViStatus)(_VI_ERROR + 0x3FFF00A0L))
#define VI_ERROR_FILE_ACCESS ((ViStatus)(_VI_ERROR + 0x3FFF00A1L))
#define VI_ERROR_FILE_IO ((ViStatus)(_VI_ERROR + 0x3FFF00A2L))
#define VI_ERROR_NSUP_LINE ((ViStatus)(_VI_ERROR + 0x3FFF00A3L))
#define VI_ERROR_NSUP_MECH ((ViStatus)(_VI_ERROR + 0x3FFF00A4L))
#define VI_ERROR_INTF_NUM_NCONFIG ((ViStatus)(_VI_ERROR + 0x3FFF00A5L))
#define VI_ERROR_CONN_LOST ((ViStatus)(_VI_ERROR + 0x3FFF00A6L))
#define VI_ERROR_MACHINE_NAVAIL ((ViStatus)(_VI_ERROR + 0x3FFF00A7L))
#define VI_ERROR_NPERMISSION ((ViStatus)(_VI_ERROR + 0x3FFF00A8L))

/* Attributes */
#define VI_ATTR_RSRC_NAME (0xBFFF0002UL)
/* In the VISA standard an attribute that starts with 0xBFFF is text and one that starts with
   0x3FFF is a number. The caller's storage has to match: a string needs a whole buffer, a number
   just its own type. */
#define VI_ATTR_SEND_END_EN (0x3FFF0016UL)
#define VI_ATTR_TERMCHAR (0x3FFF0018UL)
#define VI_ATTR_TMO_VALUE (0x3FFF001AUL)
#define VI_ATTR_ASRL_BAUD (0x3FFF0021UL)
#define VI_ATTR_ASRL_DATA_BITS (0x3FFF0022UL)
#define VI_ATTR_ASRL_PARITY (0x3FFF0023UL)
#define VI_ATTR_ASRL_STOP_BITS (0x3FFF0024UL)
#define VI_ATTR_ASRL_FLOW_CNTRL (0x3FFF0025UL)
#define VI_ATTR_SUPPRESS_END_EN (0x3FFF0036UL)
#define VI_ATTR_TERMCHAR_EN (0x3FFF0038UL)
#define VI_ATTR_ASRL_AVAIL_NUM (0x3FFF00ACUL)
#define VI_ATTR_ASRL_END_IN (0x3FFF00B3UL)
#define VI_ATTR_ASRL_END_OUT (0x3FFF00B4UL)
#define VI_ATTR_INTF_TYPE (0x3FFF0171UL)
#define VI_ATTR_RSRC_CLASS (0xBFFF0001UL)
#define VI_ATTR_RSRC_IMPL_VERSION (0x3FFF0003UL)
/* A resource manager always reports VI_NO_LOCK here, written as a ViAccessMode of four bytes. */
#define VI_ATTR_RSRC_LOCK_STATE (0x3FFF0004UL)
#define VI_ATTR_MAX_QUEUE_LENGTH (0x3FFF0005UL)
#define VI_ATTR_USER_DATA_32 (0x3FFF0007UL)
#define VI_ATTR_USER_DATA_64 (0x3FFF000AUL)
#define VI_ATTR_IO_PROT (0x3FFF001CUL)
#define VI_ATTR_DMA_ALLOW_EN (0x3FFF001EUL)
#define VI_ATTR_ASRL_CTS_STATE (0x3FFF00AEUL)
#define VI_ATTR_ASRL_DCD_STATE (0x3FFF00AFUL)
#define VI_ATTR_ASRL_DISCARD_NULL (0x3FFF00B0UL)
#define VI_ATTR_ASRL_DSR_STATE (0x3FFF00B1UL)
#define VI_ATTR_ASRL_DTR_STATE (0x3FFF00B2UL)
#define VI_ATTR_ASRL_REPLACE_CHAR (0x3FFF00BEUL)
#define VI_ATTR_ASRL_RI_STATE (0x3FFF00BFUL)
#define VI_ATTR_ASRL_RTS_STATE (0x3FFF00C0UL)
#define VI_ATTR_ASRL_XON_CHAR (0x3FFF00C1UL)
#define VI_ATTR_ASRL_XOFF_CHAR (0x3FFF00C2UL)
#define VI_ATTR_ASRL_CONNECTED (0x3FFF01BBUL)
#define VI_ATTR_ASRL_BREAK_STATE (0x3FFF01BCUL)
#define VI_ATTR_ASRL_BREAK_LEN (0x3FFF01BDUL)
#define VI_ATTR_ASRL_ALLOW_TRANSMIT (0x3FFF01BEUL)
#define VI_ATTR_INTF_INST_NAME (0xBFFF00E9UL)
#define VI_ATTR_RSRC_SPEC_VERSION (0x3FFF0170UL)
#define VI_ATTR_RSRC_MANF_NAME (0xBFFF0174UL)
#define VI_ATTR_RSRC_MANF_ID (0x3FFF0175UL)
#define VI_ATTR_INTF_NUM (0x3FFF0176UL)
#define VI_ATTR_TRIG_ID (0x3FFF0177UL)
#define VI_ATTR_EVENT_TYPE (0x3FFF4010UL)
/* TCPIP SOCKET sessions */
#define VI_ATTR_TCPIP_ADDR (0xBFFF0195UL)
#define VI_ATTR_TCPIP_HOSTNAME (0xBFFF0196UL)
/* A number, while the address and host name beside it are strings, as their 0xBFFF prefix shows. */
#define VI_ATTR_TCPIP_PORT (0x3FFF0197UL)
#define VI_ATTR_TCPIP_NODELAY (0x3FFF019AUL)
#define VI_ATTR_TCPIP_KEEPALIVE (0x3FFF019BUL)
/* viOpen refuses a LAN name that parses as HiSLIP with VI_ERROR_RSRC_NFOUND. */
#define VI_ATTR_TCPIP_IS_HISLIP (0x3FFF0303UL)
/* TCPIP INSTR sessions: the LAN device name */
#define VI_ATTR_TCPIP_DEVICE_NAME (0xBFFF0199UL)
/* The application's data of a session, as wide as a pointer */
#if defined(_WIN64) || defined(_LP64) || defined(__LP64__)
#define VI_ATTR_USER_DATA VI_ATTR_USER_DATA_64
#else
/* This choice must use the same test as ViAttrState above. Were they to differ, a pointer stored
   as user data could lose its upper half. */
#define VI_ATTR_USER_DATA VI_ATTR_USER_DATA_32
#endif

/* Events a serial INSTR session knows by name */
#define VI_EVENT_IO_COMPLETION (0x3FFF2009UL)
#define VI_EVENT_SERVICE_REQ (0x3FFF200BUL)
#define VI_EVENT_CLEAR (0x3FFF200DUL)
/* The one event here with the top bit set. Code that sorts event types by prefix or holds them in
   a signed type must allow for it. */
#define VI_EVENT_EXCEPTION (0xBFFF200EUL)
#define VI_EVENT_ASRL_BREAK (0x3FFF2023UL)
#define VI_EVENT_ASRL_CTS (0x3FFF2029UL)
#define VI_EVENT_ASRL_DSR (0x3FFF202AUL)
#define VI_EVENT_ASRL_DCD (0x3FFF202CUL)
#define VI_EVENT_ASRL_RI (0x3FFF202EUL)
#define VI_EVENT_ASRL_CHAR (0x3FFF2035UL)
#define VI_EVENT_ASRL_TERMCHAR (0x3FFF2024UL)
/* Stands for whichever events are enabled and is not an event of its own. */
#define VI_ALL_ENABLED_EVENTS (0x3FFF7FFFUL)

/* The mechanisms are separate bits, so one ViUInt16 can name several: VI_QUEUE | VI_HNDLR is 3.
   VI_ALL_MECH sets all 16 bits. */
#define VI_QUEUE 1
#define VI_HNDLR 2
#define VI_SUSPEND_HNDLR 4
#define VI_ALL_MECH 0xFFFF

/* Counts the terminating null, which leaves 255 characters of text. viOpen also sizes its buffer
   for a lock's access key with it. */
#define VI_FIND_BUFLEN 256
/* The standard packs a version as 12 bits major, 12 bits minor and 8 bits sub-minor: 0x005, 0x008
   and 0x00 read as 5.8.0. */
#define VI_SPEC_VERSION (0x00500800UL)

#define VI_INTF_GPIB 1
#define VI_INTF_VXI 2
#define VI_INTF_GPIB_VXI 3
/* viOpen sends socket names and LAN instrument names to their own parsers and any other name to
   the serial one, so a GPIB or USB name is judged as a serial name too. */
#define VI_INTF_ASRL 4
#define VI_INTF_PXI 5
#define VI_INTF_TCPIP 6
#define VI_INTF_USB 7

#define VI_PROT_NORMAL 1
#define VI_PROT_4882_STRS 4
#define VI_TRIG_PROT_DEFAULT 0
/* Negative, so it fits the signed trigger arguments of viMapTrigger. In an unsigned 16-bit
   variable it would become 65535 and no longer compare equal. */
#define VI_TRIG_SW (-1)

/* The modes are a plain enumeration, not bits: combining 1 and 2 gives 3, which is a mode of its
   own. */
#define VI_GPIB_REN_DEASSERT 0
#define VI_GPIB_REN_ASSERT 1
#define VI_GPIB_REN_DEASSERT_GTL 2
#define VI_GPIB_REN_ASSERT_ADDRESS 3
#define VI_GPIB_REN_ASSERT_LLO 4
#define VI_GPIB_REN_ASSERT_ADDRESS_LLO 5
#define VI_GPIB_REN_ADDRESS_GTL 6

#define VI_STATE_ASSERTED 1
#define VI_STATE_UNASSERTED 0
/* Needs a signed variable: a line state read into a ViUInt16 would show 65535, and a comparison
   with -1 would fail. */
#define VI_STATE_UNKNOWN (-1)

#define VI_ASRL_PAR_NONE 0
#define VI_ASRL_PAR_ODD 1
#define VI_ASRL_PAR_EVEN 2
#define VI_ASRL_PAR_MARK 3
#define VI_ASRL_PAR_SPACE 4

/* Stop bits are counted in tenths so that one and a half can be a whole number: 10, 15 and 20 mean
   1, 1.5 and 2. A plain 1 or 2 is none of these values. */
#define VI_ASRL_STOP_ONE 10
#define VI_ASRL_STOP_ONE5 15
#define VI_ASRL_STOP_TWO 20

/* Unlike the parity values, these are separate bits: hardware and software flow control together
   would be 1 | 2 = 3. */
#define VI_ASRL_FLOW_NONE 0
#define VI_ASRL_FLOW_XON_XOFF 1
#define VI_ASRL_FLOW_RTS_CTS 2
#define VI_ASRL_FLOW_DTR_DSR 4

#define VI_ASRL_END_NONE 0
#define VI_ASRL_END_LAST_BIT 1
#define VI_ASRL_END_TERMCHAR 2
#define VI_ASRL_END_BREAK 3

/* For viOpen this means no wait for a lock, but a connection still gets time: 2000 ms for a socket
   and 5000 ms for a LAN instrument, since no network could answer in none. */
#define VI_TMO_IMMEDIATE 0L
/* A marker and not a length of time. The value just below it, 4294967294 ms, is a real time-out of
   about 49.7 days. */
#define VI_TMO_INFINITE 0xFFFFFFFFUL

#define VI_NO_LOCK 0
/* In viOpen's mode the locks are bits that may be joined with VI_LOAD_CONFIG, as in 1 | 4 = 5. If
   both lock bits are set, viOpen asks for the exclusive one. */
#define VI_EXCLUSIVE_LOCK 1
#define VI_SHARED_LOCK 2
/* viOpen accepts this bit, but it does not count as asking for a lock: mode 4 opens the resource
   the way mode 0 does. */
#define VI_LOAD_CONFIG 4

/* Buffer masks */
#define VI_READ_BUF 1
/* Each mask is a single bit, so one call can name several buffers: VI_IO_IN_BUF | VI_IO_OUT_BUF is
   48. */
#define VI_WRITE_BUF 2
#define VI_READ_BUF_DISCARD 4
#define VI_WRITE_BUF_DISCARD 8
#define VI_IO_IN_BUF 16
#define VI_IO_OUT_BUF 32
#define VI_IO_IN_BUF_DISCARD 64
#define VI_IO_OUT_BUF_DISCARD 128
/* The serial names share the values of the general ones, so code that receives a mask cannot tell
   which name was used. */
#define VI_ASRL_IN_BUF VI_IO_IN_BUF
#define VI_ASRL_OUT_BUF VI_IO_OUT_BUF
#define VI_ASRL_IN_BUF_DISCARD VI_IO_IN_BUF_DISCARD
#define VI_ASRL_OUT_BUF_DISCARD VI_IO_OUT_BUF_DISCARD

/* Comes before viOpen, which needs the session stored here. The pointer must not be null; on
   failure it holds VI_NULL. */
ViStatus _VI_FUNC viOpenDefaultRM(ViPSession vi);
/* openTimeout covers connection and lock together: with 3000 ms and a connection that took 1200,
   about 1800 remain for the lock. If the lock is not had, the new session is closed again and vi
   stays VI_NULL. */
ViStatus _VI_FUNC viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 openTimeout,
                         ViPSession vi);
/* Takes a find list, an instrument session or a resource manager. For a manager its find lists are
   closed first, then the manager itself. */
ViStatus _VI_FUNC viClose(ViObject vi);
ViStatus _VI_FUNC viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value);
/* value is untyped because its width depends on the attribute, and nothing tells the library how
   much room there is. A variable that is too small is overrun. */
ViStatus _VI_FUNC viGetAttribute(ViObject vi, ViAttr attr, void *value);
ViStatus _VI_FUNC viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size);
/* retCount may be null. Otherwise it is written on failure as well, so that a read which ends in
   an error still tells how many bytes were stored; on a bad handle it is 0. */
ViStatus _VI_FUNC viRead(ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 retCount);
/* After an error, retCount tells how much was sent before it, which a caller needs in order not to
   send the same bytes twice. */
ViStatus _VI_FUNC viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 retCount);
/* desc holds at least 256 characters. */
ViStatus _VI_FUNC viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]);

/* The resource manager: finding and parsing names. The description
   buffers hold VI_FIND_BUFLEN characters. */
ViStatus _VI_FUNC viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList findList, ViPUInt32 retCount,
                             ViChar desc[]);
/* findList is the handle that viFindRsrc stored. It stays open until viClose is called on it or on
   its resource manager. */
ViStatus _VI_FUNC viFindNext(ViFindList findList, ViChar desc[]);
ViStatus _VI_FUNC viParseRsrc(ViSession sesn, ViConstRsrc name, ViPUInt16 intfType, ViPUInt16 intfNum);
ViStatus _VI_FUNC viParseRsrcEx(ViSession sesn, ViConstRsrc name, ViPUInt16 intfType, ViPUInt16 intfNum,
                                ViChar rsrcClass[], ViChar expandedUnaliasedName[], ViChar aliasIfExists[]);

/* Message-based control */
ViStatus _VI_FUNC viFlush(ViSession vi, ViUInt16 mask);
ViStatus _VI_FUNC viClear(ViSession vi);
/* A null status is refused before the session is looked up, so it gives VI_ERROR_INV_PARAMETER
   even with a bad handle. */
ViStatus _VI_FUNC viReadSTB(ViSession vi, ViPUInt16 status);
ViStatus _VI_FUNC viAssertTrigger(ViSession vi, ViUInt16 protocol);
/* From here to viTerminate the functions are only declared for completeness: an open session
   answers VI_ERROR_NSUP_OPER, and retCount or jobId is not written. */
ViStatus _VI_FUNC viBufRead(ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 retCount);
ViStatus _VI_FUNC viBufWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 retCount);
ViStatus _VI_FUNC viReadAsync(ViSession vi, ViPBuf buf, ViUInt32 count, ViPJobId jobId);
ViStatus _VI_FUNC viWriteAsync(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPJobId jobId);
ViStatus _VI_FUNC viReadToFile(ViSession vi, ViConstString fileName, ViUInt32 count, ViPUInt32 retCount);
ViStatus _VI_FUNC viWriteFromFile(ViSession vi, ViConstString fileName, ViUInt32 count, ViPUInt32 retCount);
ViStatus _VI_FUNC viTerminate(ViSession vi, ViUInt16 degree, ViJobId jobId);

/* Locks; accessKey holds 256 characters */
ViStatus _VI_FUNC viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId requestedKey,
                         ViChar accessKey[]);
ViStatus _VI_FUNC viUnlock(ViSession vi);

/* Events */
ViStatus _VI_FUNC viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism,
                                ViEventFilter context);
ViStatus _VI_FUNC viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism);
ViStatus _VI_FUNC viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism);
ViStatus _VI_FUNC viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeout,
                                ViPEventType outEventType, ViPEvent outContext);
/* The handler is a plain function pointer, so a C++ lambda with captures cannot be passed. State
   of its own reaches it through userHandle. */
ViStatus _VI_FUNC viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle);
ViStatus _VI_FUNC viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle);

/* Operations of other interfaces: a serial session answers VI_ERROR_NSUP_OPER */
ViStatus _VI_FUNC viAssertIntrSignal(ViSession vi, ViInt16 mode, ViUInt32 statusID);
ViStatus _VI_FUNC viAssertUtilSignal(ViSession vi, ViUInt16 line);
ViStatus _VI_FUNC viGpibCommand(ViSession vi, ViConstBuf cmd, ViUInt32 count, ViPUInt32 retCount);
ViStatus _VI_FUNC viGpibControlATN(ViSession vi, ViUInt16 mode);
/* Alone in this group, it is handed on to the instrument session, whose own answer comes back to
   the caller. */
ViStatus _VI_FUNC viGpibControlREN(ViSession vi, ViUInt16 mode);
ViStatus _VI_FUNC viGpibPassControl(ViSession vi, ViUInt16 primAddr, ViUInt16 secAddr);
ViStatus _VI_FUNC viGpibSendIFC(ViSession vi);
ViStatus _VI_FUNC viVxiCommandQuery(ViSession vi, ViUInt16 mode, ViUInt32 cmd, ViPUInt32 response);
ViStatus _VI_FUNC viUsbControlOut(ViSession vi, ViInt16 bmRequestType, ViInt16 bRequest, ViUInt16 wValue,
                                  ViUInt16 wIndex, ViUInt16 wLength, ViConstBuf buf);
ViStatus _VI_FUNC viUsbControlIn(ViSession vi, ViInt16 bmRequestType, ViInt16 bRequest, ViUInt16 wValue,
                                 ViUInt16 wIndex, ViUInt16 wLength, ViPBuf buf, ViPUInt16 retCnt);
ViStatus _VI_FUNC viMapTrigger(ViSession vi, ViInt16 trigSrc, ViInt16 trigDest, ViUInt16 mode);
ViStatus _VI_FUNC viUnmapTrigger(ViSession vi, ViInt16 trigSrc, ViInt16 trigDest);
/* Since this is refused, address is never filled in, and no window exists for the peek and poke
   functions to work on. */
ViStatus _VI_FUNC viMapAddress(ViSession vi, ViUInt16 mapSpace, ViBusAddress mapOffset, ViBusSize mapSize,
                               ViBoolean access, ViAddr suggested, ViPAddr address);
ViStatus _VI_FUNC viUnmapAddress(ViSession vi);
ViStatus _VI_FUNC viMemAlloc(ViSession vi, ViBusSize size, ViPBusAddress offset);
ViStatus _VI_FUNC viMemFree(ViSession vi, ViBusAddress offset);
ViStatus _VI_FUNC viMove(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth,
                         ViUInt16 destSpace, ViBusAddress destOffset, ViUInt16 destWidth,
                         ViBusSize srcLength);
ViStatus _VI_FUNC viMoveAsync(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth,
                              ViUInt16 destSpace, ViBusAddress destOffset, ViUInt16 destWidth,
                              ViBusSize srcLength, ViPJobId jobId);
ViStatus _VI_FUNC viIn8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt8 val8);
ViStatus _VI_FUNC viIn16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt16 val16);
ViStatus _VI_FUNC viIn32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt32 val32);
ViStatus _VI_FUNC viIn64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt64 val64);
/* The Ex forms take 64-bit offsets in 32-bit builds too. They are separate functions because C
   linkage does not allow overloads. */
ViStatus _VI_FUNC viIn8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt8 val8);
ViStatus _VI_FUNC viIn16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt16 val16);
ViStatus _VI_FUNC viIn32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt32 val32);
ViStatus _VI_FUNC viIn64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt64 val64);
ViStatus _VI_FUNC viOut8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt8 val8);
ViStatus _VI_FUNC viOut16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt16 val16);
ViStatus _VI_FUNC viOut32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt32 val32);
ViStatus _VI_FUNC viOut64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt64 val64);
ViStatus _VI_FUNC viOut8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt8 val8);
ViStatus _VI_FUNC viOut16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt16 val16);
ViStatus _VI_FUNC viOut32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt32 val32);
ViStatus _VI_FUNC viOut64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt64 val64);
ViStatus _VI_FUNC viMoveIn8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                            ViAUInt8 buf8);
ViStatus _VI_FUNC viMoveIn16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                             ViAUInt16 buf16);
ViStatus _VI_FUNC viMoveIn32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                             ViAUInt32 buf32);
ViStatus _VI_FUNC viMoveIn64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                             ViAUInt64 buf64);
ViStatus _VI_FUNC viMoveIn8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                              ViAUInt8 buf8);
ViStatus _VI_FUNC viMoveIn16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                               ViAUInt16 buf16);
ViStatus _VI_FUNC viMoveIn32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                               ViAUInt32 buf32);
ViStatus _VI_FUNC viMoveIn64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                               ViAUInt64 buf64);
ViStatus _VI_FUNC viMoveOut8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                             ViAUInt8 buf8);
ViStatus _VI_FUNC viMoveOut16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                              ViAUInt16 buf16);
ViStatus _VI_FUNC viMoveOut32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                              ViAUInt32 buf32);
ViStatus _VI_FUNC viMoveOut64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                              ViAUInt64 buf64);
ViStatus _VI_FUNC viMoveOut8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                               ViAUInt8 buf8);
ViStatus _VI_FUNC viMoveOut16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                ViAUInt16 buf16);
ViStatus _VI_FUNC viMoveOut32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                ViAUInt32 buf32);
ViStatus _VI_FUNC viMoveOut64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                ViAUInt64 buf64);
/* Without a mapped window there is nothing to peek or poke: these do nothing. */
void _VI_FUNC viPeek8(ViSession vi, ViAddr address, ViPUInt8 val8);
/* val16 is left as it was, and no status says so. Set it beforehand if the code goes on to use it. */
void _VI_FUNC viPeek16(ViSession vi, ViAddr address, ViPUInt16 val16);
void _VI_FUNC viPeek32(ViSession vi, ViAddr address, ViPUInt32 val32);
void _VI_FUNC viPeek64(ViSession vi, ViAddr address, ViPUInt64 val64);
void _VI_FUNC viPoke8(ViSession vi, ViAddr address, ViUInt8 val8);
void _VI_FUNC viPoke16(ViSession vi, ViAddr address, ViUInt16 val16);
void _VI_FUNC viPoke32(ViSession vi, ViAddr address, ViUInt32 val32);
void _VI_FUNC viPoke64(ViSession vi, ViAddr address, ViUInt64 val64);

#ifdef __cplusplus
}
#endif

#endif
