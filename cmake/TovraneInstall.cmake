# Install rules, the CMake package, pkg-config and the Windows ZIP. Debian
# packages are built the Debian way, from debian/.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS tovrane tovrane_link EXPORT tovraneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tovrane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/src/exports.def DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RENAME libtovrane.def)
endif()

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tovrane)
install(EXPORT tovraneTargets NAMESPACE tovrane:: DESTINATION ${config_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tovraneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tovraneConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tovraneConfigVersion.cmake
  VERSION ${TOVRANE_RELEASE_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tovraneConfig.cmake ${PROJECT_BINARY_DIR}/tovraneConfigVersion.cmake
  DESTINATION ${config_dir})

# pkg-config: the prefix is found from the .pc file's own place.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH TOVRANE_PC_UP /root/${pc_dir} /root)
string(REGEX REPLACE "/$" "" TOVRANE_PC_UP "${TOVRANE_PC_UP}")
if(WIN32)
  set(TOVRANE_PC_LIBS "-L\${libdir} -ltovrane")
else()
  set(TOVRANE_PC_LIBS "-L\${libdir} -lm -ltovrane")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/tovrane.pc.in ${PROJECT_BINARY_DIR}/tovrane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tovrane.pc DESTINATION ${pc_dir})

# A ZIP of each Windows DLL, its import library, the header and the .def.
if(WIN32)
  set(CPACK_PACKAGE_NAME libtovrane)
  set(CPACK_PACKAGE_VENDOR "The libtovrane developers")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sign-invariant clustering distance, nearest-centre pass and 3-D layout step")
  set(CPACK_PACKAGE_VERSION ${TOVRANE_RELEASE_VERSION})
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/libtovrane)
  include(CPack)
endif()
