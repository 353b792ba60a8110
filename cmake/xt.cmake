# Helpers shared by the directory CMakeLists files.
set(XT_EXTRA_LIBS "" CACHE INTERNAL "")

# xt_library(name dir... [USES lib...]): a static library of every .cpp/.c
# under the dirs, linked against the libraries of the lower layers it uses
# (USES). Those must be lower in the layer order of docs/architecture.md;
# scripts/check_layers.py checks that and that every library another one
# takes symbols from is named here.
function(xt_library name)
  cmake_parse_arguments(ARG "" "" "USES" ${ARGN})
  set(srcs)
  foreach(d IN LISTS ARG_UNPARSED_ARGUMENTS)
    file(GLOB_RECURSE s CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  # The program entry (app/main.cpp) belongs only to the binary.
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// empty library\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${ARG_USES})
  # Product code builds without a warning.
  target_compile_options(${name} PRIVATE -Werror)
  # Every library may include the generated wire layer.
  add_dependencies(${name} xt_wire_generated)
endfunction()

function(xt_extra_libs)
  set(XT_EXTRA_LIBS ${XT_EXTRA_LIBS} ${ARGN} CACHE INTERNAL "")
endfunction()

# xt_test_dir(name): one GoogleTest binary of every *_test.cpp in the
# current directory, linked against the whole server.
function(xt_test_dir name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  file(GLOB_RECURSE helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fixture.cpp)
  add_executable(${name} ${srcs} ${helpers})
  target_link_libraries(${name} PRIVATE xt_server xt_testmain GTest::gtest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "XT_INSTALL_DIR=${XT_INSTALL_DIR}")
endfunction()
