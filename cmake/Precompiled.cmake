# Precompiled headers for the heavy third-party headers, each built once per build and reused by
# the targets: nlohmann/json nearly everywhere, Boost.Asio and Beast where the network code is,
# GoogleTest in the test programs. Reuse needs the same compile flags, so the two anchor targets
# take the flags every library and test of ours has; the Qt targets (position-independent code)
# keep their own. The Windows build leaves Asio out: it pulls windows.h into every file.
if(VK_WINDOWS)
  set(VK_PCH_NETWORK_HEADERS)
else()
  set(VK_PCH_NETWORK_HEADERS)
endif()
set(VK_PCH_CODE_HEADERS
  <algorithm> <chrono> <cstdint> <expected> <functional> <map> <memory> <mutex> <optional>
  <string> <string_view> <thread> <vector> <nlohmann/json.hpp> ${VK_PCH_NETWORK_HEADERS})

add_library(vk_pch_code STATIC ${CMAKE_SOURCE_DIR}/cmake/pch/anchor.cpp)
target_link_libraries(vk_pch_code PRIVATE vk_thirdparty vk_warnings)
target_precompile_headers(vk_pch_code PRIVATE ${VK_PCH_CODE_HEADERS})

add_library(vk_pch_tests STATIC ${CMAKE_SOURCE_DIR}/cmake/pch/anchor.cpp)
target_link_libraries(vk_pch_tests PRIVATE vk_thirdparty vk_warnings GTest::gmock GTest::gtest)
target_compile_options(vk_pch_tests PRIVATE ${VK_TEST_COMPILE_OPTIONS})
target_precompile_headers(vk_pch_tests PRIVATE ${VK_PCH_CODE_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# vk_use_pch(target [TESTS]): the target's files start from the shared precompiled headers.
function(vk_use_pch target)
  cmake_parse_arguments(P "TESTS" "" "" ${ARGN})
  # The headers' include folders and definitions, the same as the anchors were built with.
  target_link_libraries(${target} PRIVATE vk_thirdparty)
  if(P_TESTS)
    # GCC takes a precompiled header only where it was built with the same optimisation.
    target_compile_options(${target} PRIVATE ${VK_TEST_COMPILE_OPTIONS})
    target_precompile_headers(${target} REUSE_FROM vk_pch_tests)
  else()
    target_precompile_headers(${target} REUSE_FROM vk_pch_code)
  endif()
endfunction()

# Applies vk_use_pch to every library and program defined in the folder and below it, within
# this source tree (GoogleTest's own targets in the Windows build stay as they are).
function(vk_use_pch_everywhere dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(source_dir ${t} SOURCE_DIR)
    if((NOT type STREQUAL "STATIC_LIBRARY" AND NOT type STREQUAL "EXECUTABLE") OR t MATCHES "^vk_pch_"
       OR NOT source_dir MATCHES "^${CMAKE_SOURCE_DIR}")
      continue()
    endif()
    get_target_property(libs ${t} LINK_LIBRARIES)
    if(libs MATCHES "Qt6::|(^|;)vk_gui(;|$)")
      continue()
    endif()
    if(libs MATCHES "GTest::")
      vk_use_pch(${t} TESTS)
    else()
      vk_use_pch(${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vk_use_pch_everywhere(${sub})
  endforeach()
endfunction()
