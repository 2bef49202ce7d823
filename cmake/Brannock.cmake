# brannock_module(<name> [GUI] [WX] [DEPS targets...] [TEST_DEPS targets...])
# Builds the sources of the current folder (*.cpp, *.c) into the static library brannock_<name>,
# and the sources of its tests/ folder into the test program <name>_tests run through CTest.
# Tests of GUI modules carry the label "gui" (they need a display); all others "core".
# WX links wxWidgets (GUI implies it).
function(brannock_module name)
  cmake_parse_arguments(M "GUI;WX" "" "DEPS;TEST_DEPS" ${ARGN})
  # The modules are made in the folders' order; a module links only modules made before it, so
  # the libraries never link in a cycle.
  foreach(dep IN LISTS M_DEPS M_TEST_DEPS)
    if(dep MATCHES "^brannock_" AND NOT TARGET ${dep})
      message(FATAL_ERROR "brannock_${name} links ${dep}, which comes later in the folders' order")
    endif()
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(lib brannock_${name})
  if(srcs)
    add_library(${lib} STATIC ${srcs})
    set(vis PUBLIC)
  else()
    add_library(${lib} INTERFACE)
    set(vis INTERFACE)
  endif()
  target_include_directories(${lib} ${vis} ${CMAKE_SOURCE_DIR})
  target_link_libraries(${lib} ${vis} ${M_DEPS} Threads::Threads)
  if(M_GUI OR M_WX)
    target_include_directories(${lib} SYSTEM ${vis} ${wxWidgets_INCLUDE_DIRS})
    target_compile_definitions(${lib} ${vis} ${wxWidgets_DEFINITIONS})
    target_compile_options(${lib} ${vis} ${wxWidgets_CXX_FLAGS})
    target_link_libraries(${lib} ${vis} ${wxWidgets_LIBRARIES})
  endif()
  file(GLOB tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tsrcs)
    add_executable(${name}_tests ${tsrcs})
    target_link_libraries(${name}_tests PRIVATE ${lib} ${M_TEST_DEPS} brannock_testsupport
                          GTest::gtest GTest::gmock GTest::gtest_main)
    if(M_GUI)
      set(label gui)
    else()
      set(label core)
    endif()
    gtest_discover_tests(${name}_tests
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      NO_PRETTY_VALUES
      PROPERTIES LABELS ${label} TIMEOUT 900
      DISCOVERY_TIMEOUT 120)
  endif()
endfunction()
