# The files that only the Windows build compiles (launcher/*/*_win32*.cpp)
# pass through mingw-w64's g++ alone, which knows no lock rules. In a clang
# build on Linux, this reads each of them once more as the Windows program's
# source: clang for the mingw-w64 target, against its headers and C++
# library, syntax and warnings only (nothing is compiled), with the build's
# warnings and -Wthread-safety. A broken lock rule there stops the build.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "LAUNCHER_WINDOWS_LOCK_CHECK needs clang++ as the C++ compiler")
endif()

# The C++ library of the mingw-w64 compiler that the windows preset uses.
execute_process(COMMAND x86_64-w64-mingw32-g++-posix -print-file-name=include
                OUTPUT_VARIABLE mingw_include OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE mingw_found)
set(mingw_cxx ${mingw_include}/c++)
if(NOT mingw_found EQUAL 0 OR NOT EXISTS ${mingw_cxx}/mutex)
  message(FATAL_ERROR "mingw-w64's C++ library is missing: run scripts/install.sh")
endif()

# Boost, nlohmann and GoogleTest seen as the Windows build sees them: a
# folder of their own, never the whole /usr/include.
set(lock_check_headers ${PROJECT_BINARY_DIR}/windows-lock-check-headers)
file(MAKE_DIRECTORY ${lock_check_headers})
foreach(name boost nlohmann)
  if(NOT EXISTS ${lock_check_headers}/${name})
    file(CREATE_LINK /usr/include/${name} ${lock_check_headers}/${name} SYMBOLIC)
  endif()
endforeach()

set(lock_check_flags
  --target=x86_64-w64-mingw32 -std=c++20 -fsyntax-only
  -Wall -Wextra -Wpedantic -Wthread-safety $<$<BOOL:${LAUNCHER_WERROR}>:-Werror>
  -nostdinc++ -isystem ${mingw_cxx} -isystem ${mingw_cxx}/x86_64-w64-mingw32
  -isystem ${mingw_cxx}/backward -isystem ${lock_check_headers}
  -isystem /usr/src/googletest/googletest/include
  -DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN -D_WIN32_WINNT=0x0A00
  -include utility -I${PROJECT_SOURCE_DIR})

file(GLOB windows_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/launcher/*/*_win32*.cpp)
set(stamps)
foreach(source IN LISTS windows_sources)
  file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
  set(stamp ${PROJECT_BINARY_DIR}/windows-lock-check/${shown}.checked)
  get_filename_component(stamp_dir ${stamp} DIRECTORY)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stamp_dir}
    COMMAND ${CMAKE_CXX_COMPILER} ${lock_check_flags} -MD -MF ${stamp}.d -MT ${stamp} ${source}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${source}
    DEPFILE ${stamp}.d
    COMMENT "Checking ${shown} for Windows (clang, lock rules)"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  list(APPEND stamps ${stamp})
endforeach()
add_custom_target(windows_lock_check ALL DEPENDS ${stamps})
