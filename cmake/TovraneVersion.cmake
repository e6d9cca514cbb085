# The two versions, each read from its one place:
#   TOVRANE_INTERFACE_VERSION (2.1): what tovraneversion() reports, from the
#     header's TOVRANE_VERSION_MAJOR/MINOR; it names the symbol version node
#     (TOVRANE_2.1) and the SONAME's major number.
#   TOVRANE_RELEASE_VERSION (2.1.N): the packages' version, from the root
#     file VERSION; it must start with the interface version.
# Included by the build, or run as a script to print both:
#   cmake -P cmake/TovraneVersion.cmake   ->   "2.1.1 2.1"
get_filename_component(_tovrane_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

file(STRINGS "${_tovrane_root}/include/tovrane.h" _tovrane_header_lines
     REGEX "^#define TOVRANE_VERSION_(MAJOR|MINOR) +[0-9]+")
foreach(_part MAJOR MINOR)
  string(REGEX MATCH "TOVRANE_VERSION_${_part} +([0-9]+)" _match "${_tovrane_header_lines}")
  if(NOT _match)
    message(FATAL_ERROR "include/tovrane.h defines no TOVRANE_VERSION_${_part}")
  endif()
  set(TOVRANE_VERSION_${_part} ${CMAKE_MATCH_1})
endforeach()
set(TOVRANE_INTERFACE_VERSION ${TOVRANE_VERSION_MAJOR}.${TOVRANE_VERSION_MINOR})

file(STRINGS "${_tovrane_root}/VERSION" TOVRANE_RELEASE_VERSION LIMIT_COUNT 1)
string(STRIP "${TOVRANE_RELEASE_VERSION}" TOVRANE_RELEASE_VERSION)
if(NOT TOVRANE_RELEASE_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "VERSION holds '${TOVRANE_RELEASE_VERSION}', want MAJOR.MINOR.RELEASE")
endif()
if(NOT "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}" STREQUAL TOVRANE_INTERFACE_VERSION)
  message(FATAL_ERROR "VERSION (${TOVRANE_RELEASE_VERSION}) does not start with the interface "
                      "version of include/tovrane.h (${TOVRANE_INTERFACE_VERSION})")
endif()

# The symbol version node of the exports.
set(TOVRANE_VERSION_NODE TOVRANE_${TOVRANE_INTERFACE_VERSION})

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${TOVRANE_RELEASE_VERSION} ${TOVRANE_INTERFACE_VERSION}")
endif()
