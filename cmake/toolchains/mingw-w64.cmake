# Cross-build for Windows with Debian's mingw-w64, run under Wine; included
# by the per-target toolchain files once they have set TOVRANE_TRIPLET and
# CMAKE_SYSTEM_PROCESSOR. The posix threads variant lets the test programs
# use std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${TOVRANE_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOVRANE_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TOVRANE_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TOVRANE_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../tools/wine-run)
