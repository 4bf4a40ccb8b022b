# What `cmake --install` puts where, and the CMake package and pkg-config
# file of libbrimle.  Every path is relative to the prefix given at install
# time (`cmake --install build --prefix DIR`), which may differ from the one
# the build was configured with.  The Debian packages are made by debian/
# (dpkg-buildpackage) from the same install.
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
  # The C++ run-time libraries the static library needs, for a consumer that
  # links it from C: the C++ compiler's own implicit libraries less those
  # every C link has.
  set(BRIMLE_CXX_RUNTIME ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
  list(REMOVE_ITEM BRIMLE_CXX_RUNTIME c gcc gcc_s)
  list(REMOVE_DUPLICATES BRIMLE_CXX_RUNTIME)
  target_link_libraries(brimle_static INTERFACE ${BRIMLE_CXX_RUNTIME})
  set(BRIMLE_PC_LIBS_PRIVATE "")
  foreach(lib ${BRIMLE_CXX_RUNTIME})
    string(APPEND BRIMLE_PC_LIBS_PRIVATE " -l${lib}")
  endforeach()
  string(STRIP "${BRIMLE_PC_LIBS_PRIVATE}" BRIMLE_PC_LIBS_PRIVATE)
  # brimle.pc names the prefix that the install is made to: the template is
  # filled at configure time but for @BRIMLE_PC_PREFIX@, which the install
  # step fills with its CMAKE_INSTALL_PREFIX.  A libdir or includedir given
  # as an absolute path stays as it was given.
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(BRIMLE_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(BRIMLE_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  set(BRIMLE_PC_PREFIX "@BRIMLE_PC_PREFIX@")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/brimle.pc.in ${CMAKE_BINARY_DIR}/brimle.pc.in @ONLY)
  install(CODE "
    set(BRIMLE_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${CMAKE_BINARY_DIR}/brimle.pc.in\" \"${CMAKE_BINARY_DIR}/brimle.pc\" @ONLY)")
  install(FILES ${CMAKE_BINARY_DIR}/brimle.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# Manual pages and the completions of brimle-tool.
file(GLOB BRIMLE_MAN1 ${CMAKE_SOURCE_DIR}/man/*.1)
file(GLOB BRIMLE_MAN3 ${CMAKE_SOURCE_DIR}/man/*.3)
install(FILES ${BRIMLE_MAN1} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${BRIMLE_MAN3} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
# The completions for bash, zsh and fish are made by the built brimle-tool
# from its table of commands and options, so they never fall behind the
# parser; each goes where its shell's packages look for completions that
# come with a program.
if(TARGET brimle-tool AND NOT CMAKE_CROSSCOMPILING)
  set(BRIMLE_COMPLETIONS
    "bash brimle-tool bash-completion/completions"
    "zsh _brimle-tool zsh/vendor-completions"
    "fish brimle-tool.fish fish/vendor_completions.d")
  set(BRIMLE_COMPLETION_FILES)
  foreach(entry ${BRIMLE_COMPLETIONS})
    separate_arguments(entry)
    list(GET entry 0 shell)
    list(GET entry 1 name)
    list(GET entry 2 folder)
    set(file ${CMAKE_BINARY_DIR}/completion/${shell}/${name})
    add_custom_command(OUTPUT ${file}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/completion/${shell}
      COMMAND brimle-tool --completion ${shell} > ${file}
      DEPENDS brimle-tool
      COMMENT "Making the ${shell} completion of brimle-tool")
    list(APPEND BRIMLE_COMPLETION_FILES ${file})
    install(FILES ${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/${folder})
  endforeach()
  add_custom_target(brimle_completion ALL DEPENDS ${BRIMLE_COMPLETION_FILES})
endif()
