# What `cmake --install` puts where, the CMake package and pkg-config file of
# libbrimle, and the Debian package that CPack makes from the same files.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Programs.
install(TARGETS brimle brimle-mksfx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET brimle-tool)
  install(TARGETS brimle-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The library: static and shared (with its versioned soname), the header,
# a CMake package giving brimle::brimle (the shared library) and
# brimle::brimle_static, and brimle.pc.
if(TARGET brimle_shared)
  install(TARGETS brimle_shared brimle_static EXPORT brimleTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Unspecified
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/include/brimle.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set_target_properties(brimle_shared PROPERTIES EXPORT_NAME brimle)
  set_target_properties(brimle_static PROPERTIES EXPORT_NAME brimle_static)
  install(EXPORT brimleTargets NAMESPACE brimle:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/brimle)
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/brimleConfig.cmake.in
    ${CMAKE_BINARY_DIR}/brimleConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/brimle)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/brimleConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/brimleConfig.cmake ${CMAKE_BINARY_DIR}/brimleConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/brimle)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/brimle.pc.in ${CMAKE_BINARY_DIR}/brimle.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/brimle.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# Manual pages and the bash completion of brimle-tool.
file(GLOB BRIMLE_MAN1 ${CMAKE_SOURCE_DIR}/man/*.1)
file(GLOB BRIMLE_MAN3 ${CMAKE_SOURCE_DIR}/man/*.3)
install(FILES ${BRIMLE_MAN1} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${BRIMLE_MAN3} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
# The completion is made by the built brimle-tool from its table of
# commands and options, so it never falls behind the parser.
if(TARGET brimle-tool AND NOT CMAKE_CROSSCOMPILING)
  set(BRIMLE_COMPLETION ${CMAKE_BINARY_DIR}/completion/brimle-tool)
  add_custom_command(OUTPUT ${BRIMLE_COMPLETION}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/completion
    COMMAND brimle-tool --completion bash > ${BRIMLE_COMPLETION}
    DEPENDS brimle-tool
    COMMENT "Making the bash completion of brimle-tool")
  add_custom_target(brimle_completion ALL DEPENDS ${BRIMLE_COMPLETION})
  install(FILES ${BRIMLE_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()

# The Debian package: `cpack -G DEB` in the build directory.  Its
# dependencies are computed from the programs and the library
# (dpkg-shlibdeps), not written here.
set(CPACK_PACKAGE_NAME brimle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "BRIMLE developers")
set(CPACK_PACKAGE_CONTACT "BRIMLE developers <dev@brimle.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "extractor and library for PUX archives")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "extractor and library for PUX archives\n \
BRIMLE extracts the members of PUX archives, DOS-era archives whose members\n \
are stored, run-length coded, LZW coded or coded with a sliding window and an\n \
adaptive Huffman code.  It ships brimle, which behaves as the small DOS\n \
extractor did, brimle-tool (list, test, extract, cat, recovery, JSON),\n \
brimle-mksfx, which builds self-extracting archives, and libbrimle, a C\n \
library for reading such archives.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_GENERATOR DEB)
include(CPack)
