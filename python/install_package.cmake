# Installs the Python package built in TAVOLIN_PYTHON_PACKAGE under the prefix of this
# `cmake --install` and the scripts that run it (run by install(SCRIPT), after the variables of
# python/CMakeLists.txt are set).
if(TAVOLIN_PYTHON_INSTALL_DIR)
  set(dest "${TAVOLIN_PYTHON_INSTALL_DIR}")
elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(dest "lib/python${TAVOLIN_PYTHON_VERSION}/dist-packages")
elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(dest "lib/python3/dist-packages")
else()
  # The layout of a plain prefix, which is also the user site of ~/.local.
  set(dest "lib/python${TAVOLIN_PYTHON_VERSION}/site-packages")
endif()
if(NOT IS_ABSOLUTE "${dest}")
  set(dest "${CMAKE_INSTALL_PREFIX}/${dest}")
endif()
file(INSTALL DESTINATION "${dest}" TYPE DIRECTORY FILES "${TAVOLIN_PYTHON_PACKAGE}"
     PATTERN "__pycache__" EXCLUDE PATTERN "*.pyc" EXCLUDE)

set(bindir "${TAVOLIN_INSTALL_BINDIR}")
if(NOT IS_ABSOLUTE "${bindir}")
  set(bindir "${CMAKE_INSTALL_PREFIX}/${bindir}")
endif()
# The package's directory as seen from the scripts' own, so that a moved prefix still works.
file(RELATIVE_PATH TAVOLIN_SCRIPT_PACKAGE_DIR "${bindir}" "${dest}")
if(TAVOLIN_SCRIPT_PACKAGE_DIR STREQUAL "")
  set(TAVOLIN_SCRIPT_PACKAGE_DIR ".")
endif()
string(RANDOM LENGTH 8 tag)
set(staging "${TAVOLIN_PYTHON_PACKAGE}/../install-scripts-${tag}")
foreach(script tavolin-plot tavolin-sweep)
  configure_file("${TAVOLIN_PYTHON_SCRIPTS}/${script}.in" "${staging}/${script}" @ONLY)
  file(INSTALL DESTINATION "${bindir}" TYPE PROGRAM FILES "${staging}/${script}")
endforeach()
file(REMOVE_RECURSE "${staging}")
