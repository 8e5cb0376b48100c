# SPDX-License-Identifier: MIT
# Fails when the layer's door to the system calls a C function that the
# fault test neither wraps nor knows to be one whose failure cannot matter:
# such a call would never be failed.
#   cmake -DNM=nm -DOBJECTS=a.o|b.o -DWRAPPED=read|write -P wrappedcalls.cmake
cmake_minimum_required(VERSION 3.16)
string(REPLACE "|" ";" objects "${OBJECTS}")
string(REPLACE "|" ";" wrapped "${WRAPPED}")
# Pure computations, the language runtime and the linker's own symbols, the
# sanitizers' hooks, and a pause whose failure only makes it shorter.
set(unfailing cfgetispeed cfgetospeed cfsetispeed cfsetospeed cfmakeraw nanosleep usleep
    gnu_dev_major gnu_dev_minor __errno_location _Unwind_Resume
    _GLOBAL_OFFSET_TABLE_ __tls_get_addr
    # the library's own handle, under which its unload runs the static
    # objects' destructors (the lookup threads' list)
    __dso_handle
    memcpy memmove memset memcmp memchr strlen strchr strrchr strcmp snprintf
    # a flag the C++ runtime reads to count shared references cheaply
    __libc_single_threaded
    # the same under _FORTIFY_SOURCE, as distributions build
    __memcpy_chk __memmove_chk __memset_chk __snprintf_chk
    # the allocator behind cache-aligned objects: a failure throws
    # std::bad_alloc, as operator new's does, and the call reports it
    malloc free
    # registered once per process, at the first open; were it refused, that
    # open would fail saying so, and the next would try again
    pthread_atfork
    # a name lookup's result handed from its thread to the caller, and the
    # texts of its failures
    pthread_mutex_lock pthread_mutex_unlock pthread_cond_clockwait pthread_cond_wait gai_strerror
    # the monotonic clock, which does not fail
    clock_gettime
    # ends a socket receive waiting in recv when another thread closes the
    # session; it fails only on a socket no longer connected, where no
    # receive waits
    shutdown)
# By pattern: C++ names, the runtime's and the sanitizers' hooks, and the
# compiler's helpers for arithmetic wider than the machine's words.
set(unfailing_prefixes "^_Z" "^__cxa_" "^__gxx_" "^__asan" "^__ubsan" "^__tsan" "^__sanitizer"
    "^__stack_chk_fail" "^__u?(div|mod)[dt]i3$" "^__(ashl|ashr|lshr|mul)[dt]i3$")

set(checked 0)
set(missing "")
foreach(object IN LISTS objects)
    if(NOT object MATCHES "(serialport_posix|socketport_posix|forkwatch_posix|portwait_posix|wakeup_posix|customrate_linux|deviceclass_linux|lowlatency_linux)\\.cpp\\.o$")
        continue()
    endif()
    math(EXPR checked "${checked} + 1")
    execute_process(COMMAND "${NM}" -u --format=posix "${object}"
        OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${NM} could not read ${object}")
    endif()
    string(REPLACE "\n" ";" symbols "${symbols}")
    foreach(line IN LISTS symbols)
        string(REGEX REPLACE " .*" "" symbol "${line}")
        string(REGEX REPLACE "@.*" "" symbol "${symbol}")
        if(symbol STREQUAL "" OR symbol IN_LIST wrapped OR symbol IN_LIST unfailing)
            continue()
        endif()
        set(skip FALSE)
        foreach(prefix IN LISTS unfailing_prefixes)
            if(symbol MATCHES "${prefix}")
                set(skip TRUE)
            endif()
        endforeach()
        if(NOT skip)
            list(APPEND missing "${symbol}")
        endif()
    endforeach()
endforeach()
if(checked EQUAL 0)
    message(FATAL_ERROR "none of the layer's objects that call the system was given")
endif()
if(missing)
    list(REMOVE_DUPLICATES missing)
    message(FATAL_ERROR "the layer calls ${missing}, which the fault test does not wrap")
endif()
message(STATUS "every call of the layer to the system is wrapped (${checked} objects)")
