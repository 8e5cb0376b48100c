# SPDX-License-Identifier: MIT
# A Windows install runs on its own, as Windows programs ship: beside the
# installed programs and DLLs in bin/ go the DLLs they load that are not
# the system's, found where the build found them (Qt's, and the compiler's
# runtime: with MinGW libstdc++-6, libgcc_s_* and libwinpthread-1). A
# vendor's VISA DLL is never among them: it is the vendor's to install.
option(VISACOMM_INSTALL_RUNTIME_DLLS
    "On Windows, install the Qt and compiler runtime DLLs the installed programs need beside them" ON)

function(visacomm_install_windows_runtime)
    if(NOT WIN32 OR NOT VISACOMM_INSTALL_RUNTIME_DLLS)
        return()
    endif()
    # Where the DLLs lie: Qt's beside its Core DLL, the compiler's beside
    # its libraries or, on Windows itself, beside the compiler.
    set(directories "$<TARGET_FILE_DIR:Qt${VISACOMM_QT_MAJOR}::Core>")
    get_filename_component(compiler_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
    list(APPEND directories "${compiler_dir}")
    if(MINGW)
        foreach(runtime libstdc++-6.dll libgcc_s_dw2-1.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
            execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${runtime}
                OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            if(IS_ABSOLUTE "${found}" AND EXISTS "${found}")
                get_filename_component(found_dir "${found}" DIRECTORY)
                list(APPEND directories "${found_dir}")
            endif()
        endforeach()
    endif()
    list(REMOVE_DUPLICATES directories)
    # System DLLs resolve nowhere above; these never ship even if they did.
    set(exclude "^(api-ms-|ext-ms-)|^visa(32|64)[.]dll$")
    set(objdump "")
    if(MINGW AND CMAKE_OBJDUMP)
        set(objdump "${CMAKE_OBJDUMP}")
    endif()
    install(CODE "
        set(BIN \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        set(DIRECTORIES \"$<JOIN:${directories},;>\")
        set(OBJDUMP \"${objdump}\")
        set(EXCLUDE \"${exclude}\")
        include(\"${PROJECT_SOURCE_DIR}/cmake/installwindowsruntime.cmake\")")
endfunction()
