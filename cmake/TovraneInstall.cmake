# Install rules, the CMake package, pkg-config and CPack.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS tovrane EXPORT tovraneTargets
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
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tovraneConfig.cmake ${PROJECT_BINARY_DIR}/tovraneConfigVersion.cmake
  DESTINATION ${config_dir})

# pkg-config: the prefix is found from the .pc file's own place.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH TOVRANE_PC_UP /root/${pc_dir} /root)
string(REGEX REPLACE "/$" "" TOVRANE_PC_UP "${TOVRANE_PC_UP}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/tovrane.pc.in ${PROJECT_BINARY_DIR}/tovrane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tovrane.pc DESTINATION ${pc_dir})

# Packages: a Debian package on Linux, a ZIP of each Windows DLL.
set(CPACK_PACKAGE_NAME libtovrane)
set(CPACK_PACKAGE_VENDOR "libtovrane developers")
set(CPACK_PACKAGE_CONTACT "libtovrane developers <libtovrane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sign-invariant clustering distance, nearest-centre pass and 3-D layout step")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.33)")
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
endif()
include(CPack)
