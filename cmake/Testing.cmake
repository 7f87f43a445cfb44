# vk_add_test(name SOURCES ... LIBS ... [LABELS ...] [WINE])
# One GoogleTest binary per call, registered with ctest. LABELS "sanitize" marks the suites the
# sanitizer presets run (threads and parsers). WINE marks suites that also run in the Windows
# build under wine64; only those are built there.
# The sanitizer presets build only these.
if(NOT TARGET vk_sanitize_tests)
  add_custom_target(vk_sanitize_tests)
endif()

function(vk_add_test name)
  cmake_parse_arguments(T "WINE" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(VK_WINDOWS AND NOT T_WINE)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main vk_warnings)
  # Test programs are mostly set-up and checks: optimising them harder only costs build time
  # (the code under test keeps the build's own level).
  if(CMAKE_BUILD_TYPE MATCHES "^Rel")
    target_compile_options(${name} PRIVATE -O1)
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
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
