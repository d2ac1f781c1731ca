# Second cross toolchain: Debian's clang for the same target, i686-w64-mingw32,
# with mingw-w64's headers, C++ library, runtimes and binutils (the posix
# thread model, as cmake/mingw-i686.cmake). widl, windres and dlltool stay
# mingw's. Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/clang-mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QM_MINGW_TRIPLE i686-w64-mingw32)
set(QM_CLANG_TOOLCHAIN ON)

find_program(QM_CLANG NAMES clang clang-14 REQUIRED)
find_program(QM_CLANGXX NAMES clang++ clang++-14 REQUIRED)
set(CMAKE_C_COMPILER   ${QM_CLANG})
set(CMAKE_CXX_COMPILER ${QM_CLANGXX})
set(CMAKE_C_COMPILER_TARGET   ${QM_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${QM_MINGW_TRIPLE})
set(CMAKE_RC_COMPILER  ${QM_MINGW_TRIPLE}-windres)
set(QM_WIDL            ${QM_MINGW_TRIPLE}-widl)
set(QM_DLLTOOL         ${QM_MINGW_TRIPLE}-dlltool)

# clang does not find mingw's libstdc++ on its own: take it from the posix
# g++ of the same mingw. Its libgcc lies in the version folder (12-posix on
# Debian 12), so asking g++ stays right when Debian moves to a newer gcc.
execute_process(COMMAND ${QM_MINGW_TRIPLE}-g++-posix -print-libgcc-file-name
                OUTPUT_VARIABLE _qm_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _qm_gcc_result)
get_filename_component(QM_MINGW_GCC_DIR "${_qm_libgcc}" DIRECTORY)
if(NOT _qm_gcc_result EQUAL 0 OR NOT EXISTS "${QM_MINGW_GCC_DIR}/include/c++")
    message(FATAL_ERROR "clang-mingw-i686: no mingw libstdc++ found (${QM_MINGW_TRIPLE}-g++-posix "
                        "-print-libgcc-file-name gave '${_qm_libgcc}')")
endif()
set(_qm_cxx_include "${QM_MINGW_GCC_DIR}/include/c++")
set(_qm_mingw_include "/usr/${QM_MINGW_TRIPLE}/include")

# Only mingw's headers and clang's own: by itself clang also searches
# /usr/include and /usr/include/c++, where the Linux headers are.
set(_qm_includes "-nostdlibinc -isystem ${_qm_cxx_include} -isystem ${_qm_cxx_include}/${QM_MINGW_TRIPLE}")
set(CMAKE_C_FLAGS_INIT   "-nostdlibinc -isystem ${_qm_mingw_include}")
set(CMAKE_CXX_FLAGS_INIT "${_qm_includes} -isystem ${_qm_mingw_include}")

# GNU ld of mingw, and one DLL to ship: everything linked in statically.
# -B: clang does not take "12-posix" for a gcc version folder, and would
# link mingw-w64's empty crtbegin.o/crtend.o instead of gcc's; those
# register the image's DWARF unwind tables with libgcc, and without them
# every throw ends in std::terminate.
# -Qunused-arguments: the compile flags reach the link line too, where
# -nostdlibinc means nothing.
set(_qm_link "-fuse-ld=bfd -B${QM_MINGW_GCC_DIR} -L${QM_MINGW_GCC_DIR} -static -Qunused-arguments")
set(CMAKE_EXE_LINKER_FLAGS_INIT    "${_qm_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_qm_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_qm_link}")
# libstdc++ and the unwinder call winpthread, so the runtime libraries end
# the link as one group. Normal variables, so that they shadow what the
# platform file puts in the cache: its Windows libraries, then the group.
set(_qm_windows_libs "-lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32")
set(_qm_runtime_group "-Wl,--start-group -lgcc_eh -lgcc -lwinpthread -Wl,--end-group")
set(CMAKE_C_STANDARD_LIBRARIES   "${_qm_windows_libs} ${_qm_runtime_group}")
set(CMAKE_CXX_STANDARD_LIBRARIES "${_qm_windows_libs} -lstdc++ ${_qm_runtime_group}")

# ld's reports of type-name strings that clang and gcc lay out differently
# are dropped (see the script); all else ld says stays.
set(CMAKE_C_LINKER_LAUNCHER   ${CMAKE_CURRENT_LIST_DIR}/clang-link-filter.sh)
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/clang-link-filter.sh)

set(CMAKE_FIND_ROOT_PATH /usr/${QM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, in the build tree's own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
