# BRIMLE_PYTHON: the Python package's extension module (python/src/_brimle.c)
# over the static library, built against the stable ABI of Python 3.11, and
# `cmake --install` puts the package (module, sources, stubs, py.typed)
# into the interpreter's platform site-packages (sysconfig's platlib; on
# Debian /usr/local/lib/python3.X/dist-packages).  Python3_EXECUTABLE picks
# the interpreter; BRIMLE_PYTHON_SITE overrides the folder.
enable_language(C)
find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter Development.Module)
if(NOT BRIMLE_PYTHON_SITE)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sysconfig; print(sysconfig.get_path('platlib'))"
    OUTPUT_VARIABLE BRIMLE_PYTHON_PLATLIB OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(BRIMLE_PYTHON_SITE ${BRIMLE_PYTHON_PLATLIB} CACHE PATH "Where cmake --install puts the brimle package")
endif()

add_library(brimle_python MODULE ${CMAKE_SOURCE_DIR}/python/src/_brimle.c)
target_include_directories(brimle_python PRIVATE ${Python3_INCLUDE_DIRS})
target_compile_definitions(brimle_python PRIVATE Py_LIMITED_API=0x030B0000)
target_compile_options(brimle_python PRIVATE -Wall -Wextra -Werror)
target_link_libraries(brimle_python PRIVATE brimle_static stdc++)
# The engine's symbols stay inside the module (it exports PyInit__brimle
# alone), so it never clashes with a libbrimle.so in the same process.
target_link_options(brimle_python PRIVATE -Wl,--exclude-libs,ALL)
set_target_properties(brimle_python PROPERTIES OUTPUT_NAME _brimle PREFIX "" SUFFIX ".abi3.so" C_STANDARD 11
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/python/brimle)

install(TARGETS brimle_python LIBRARY DESTINATION ${BRIMLE_PYTHON_SITE}/brimle COMPONENT python)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/python/brimle/ DESTINATION ${BRIMLE_PYTHON_SITE}/brimle COMPONENT python
  FILES_MATCHING PATTERN "*.py" PATTERN "*.pyi" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
