# SPDX-License-Identifier: MIT
# Compiler settings every target of the project links PRIVATE: the language
# level, warnings and sanitizers. Nothing here reaches a host.
add_library(visacomm_build_options INTERFACE)
target_compile_features(visacomm_build_options INTERFACE cxx_std_17)
target_compile_options(visacomm_build_options INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor>
    $<$<CXX_COMPILER_ID:MSVC>:/W4>)
# Qt 5's QSKIP(message) expands to a variadic macro given no variadic
# argument, which clang's -Wpedantic reports in every test that skips.
target_compile_options(visacomm_build_options INTERFACE
    $<$<CXX_COMPILER_ID:Clang,AppleClang>:-Wno-gnu-zero-variadic-macro-arguments>)
if(VISACOMM_WARNINGS_AS_ERRORS)
    target_compile_options(visacomm_build_options INTERFACE
        $<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-Werror> $<$<CXX_COMPILER_ID:MSVC>:/WX>)
endif()
if(VISACOMM_SANITIZERS)
    list(JOIN VISACOMM_SANITIZERS "," sanitizers)
    target_compile_options(visacomm_build_options INTERFACE
        -fsanitize=${sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(visacomm_build_options INTERFACE -fsanitize=${sanitizers})
endif()
