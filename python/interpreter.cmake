# The Python of the module tavolin: -DPython3_EXECUTABLE=... when given, otherwise the first of
# Debian's /usr/bin/python3 and the python3 found on PATH that has numpy and pybind11 (another
# python3, one without them, may come first on PATH). Sets TAVOLIN_PYTHON_FOUND when that
# interpreter, its development files and its pybind11 are there, and then
# TAVOLIN_PYTHON_VERSION (major.minor).
set(TAVOLIN_PYTHON_FOUND OFF)

function(tavolin_python_has_modules python result)
  execute_process(COMMAND "${python}" -c "import numpy, pybind11"
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(${result} ON PARENT_SCOPE)
  else()
    set(${result} OFF PARENT_SCOPE)
  endif()
endfunction()

if(NOT Python3_EXECUTABLE)
  find_program(TAVOLIN_PATH_PYTHON3 python3)
  foreach(candidate /usr/bin/python3 ${TAVOLIN_PATH_PYTHON3})
    if(EXISTS "${candidate}")
      tavolin_python_has_modules("${candidate}" usable)
      if(usable)
        set(Python3_EXECUTABLE "${candidate}" CACHE FILEPATH
            "The Python interpreter of the tavolin module (one with numpy and pybind11)")
        break()
      endif()
    endif()
  endforeach()
endif()

if(Python3_EXECUTABLE)
  find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
  if(Python3_FOUND)
    execute_process(COMMAND "${Python3_EXECUTABLE}" -c "import pybind11; print(pybind11.get_cmake_dir())"
                    OUTPUT_VARIABLE TAVOLIN_PYBIND11_DIR OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0)
      find_package(pybind11 CONFIG QUIET HINTS "${TAVOLIN_PYBIND11_DIR}")
    else()
      find_package(pybind11 CONFIG QUIET)
    endif()
    if(pybind11_FOUND)
      set(TAVOLIN_PYTHON_FOUND ON)
      set(TAVOLIN_PYTHON_VERSION "${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}")
    endif()
  endif()
endif()

if(NOT TAVOLIN_PYTHON_FOUND)
  message(STATUS "tavolin: no Python 3 with numpy, pybind11 and its development files; the "
                 "Python module is not built (Debian: python3-dev python3-numpy python3-pybind11)")
endif()
