# vk_add_test(name SOURCES ... LIBS ... [LABELS ...] [THREADS] [THREAD_SOURCES ...] [WINE] [WINE_GUI])
# One GoogleTest binary per call, registered with ctest. LABELS "sanitize" marks the suites the
# address-sanitizer preset runs (parsers of outside input and lifetimes, threaded code included).
# THREADS marks a suite whose code under test runs threads: it is labelled "threads", and the
# thread-sanitizer preset builds and runs only those, since it finds nothing in code that runs on
# one thread. THREAD_SOURCES (implies THREADS) narrows a mixed suite in that preset to the files
# whose code runs threads; the other presets build all of SOURCES. WINE marks suites that also
# run in the Windows build under wine64; only those are built there. WINE_GUI marks a Windows
# suite that opens windows: it runs twice under wine in Xvfb, as <name>_96dpi and
# <name>_144dpi, each in its own prefix, all on the X server and wineservers of the fixture below.
# The sanitizer presets build only their suites, through these targets.
# Test programs are mostly set-up and checks: optimising them only costs build time (the code
# under test keeps the build's own level). The precompiled GoogleTest header is built with the
# same level, or GCC could not use it.
set(VK_TEST_COMPILE_OPTIONS)
if(CMAKE_BUILD_TYPE MATCHES "^Rel")
  set(VK_TEST_COMPILE_OPTIONS -O0)
endif()

if(NOT TARGET vk_sanitize_tests)
  add_custom_target(vk_sanitize_tests)
  add_custom_target(vk_thread_tests)
endif()

# The window tests' fixture (scripts/wine-gui): one Xvfb and, per DPI, one prefix made once
# in the build tree and one persistent wineserver, started before the first window test and
# stopped after the last, so a wine start is paid once per suite.
set(VK_WINE_GUI_DPIS 96 144)
# A prefix at 120 DPI too, for the checks that a window fits the screen at each usual scale.
set(VK_WINE_GUI_PREFIX_DPIS 96 120 144)
function(vk_wine_gui_fixture)
  if(TEST vk_wine_gui_start)
    return()
  endif()
  set(script ${CMAKE_SOURCE_DIR}/scripts/wine-gui)
  add_test(NAME vk_wine_gui_start COMMAND ${script} start ${CMAKE_BINARY_DIR} ${VK_WINE_GUI_PREFIX_DPIS})
  add_test(NAME vk_wine_gui_stop COMMAND ${script} stop ${CMAKE_BINARY_DIR} ${VK_WINE_GUI_PREFIX_DPIS})
  set_tests_properties(vk_wine_gui_start PROPERTIES FIXTURES_SETUP vk_wine_gui LABELS wine TIMEOUT 300)
  set_tests_properties(vk_wine_gui_stop PROPERTIES FIXTURES_CLEANUP vk_wine_gui LABELS wine TIMEOUT 60)
endfunction()

function(vk_add_test name)
  cmake_parse_arguments(T "WINE;WINE_GUI;THREADS" "" "SOURCES;LIBS;LABELS;THREAD_SOURCES" ${ARGN})
  if(T_THREAD_SOURCES)
    set(T_THREADS ON)
    if(VK_SANITIZE STREQUAL "thread")
      set(T_SOURCES ${T_THREAD_SOURCES})
    endif()
  endif()
  if(T_THREADS)
    list(APPEND T_LABELS threads)
  endif()
  if(T_WINE_GUI)
    set(T_WINE ON)
  endif()
  if(VK_WINDOWS AND NOT T_WINE)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main vk_warnings)
  target_compile_options(${name} PRIVATE ${VK_TEST_COMPILE_OPTIONS})
  if(T_WINE_GUI)
    vk_wine_gui_fixture()
    foreach(dpi IN LISTS VK_WINE_GUI_DPIS)
      add_test(NAME ${name}_${dpi}dpi COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-gui run ${CMAKE_BINARY_DIR} ${dpi}
                                              $<TARGET_FILE:${name}>)
      # One window test at a time: the prefixes' virtual desktops share one X screen, and a test
      # that reads the screen's pixels must not find another suite's window over its own.
      set_tests_properties(${name}_${dpi}dpi PROPERTIES FIXTURES_REQUIRED vk_wine_gui LABELS wine
                                                        TIMEOUT 300 RESOURCE_LOCK vk_wine_gui_screen)
    endforeach()
    return()
  endif()
  if(VK_WINDOWS)
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-run $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set(labels ${T_LABELS})
  if(T_WINE)
    list(APPEND labels wine)
  endif()
  if(labels)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  endif()
  if("sanitize" IN_LIST T_LABELS)
    add_dependencies(vk_sanitize_tests ${name})
  endif()
  if(T_THREADS)
    add_dependencies(vk_thread_tests ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
