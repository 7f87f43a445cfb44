# Third-party libraries. The Linux build takes them from the system; the Windows cross-build
# stages the header-only ones in a build-local include folder so /usr/include never reaches
# the mingw compiler.
# Asio keeps this many freed blocks per thread and purpose (coroutine frames, handlers) for
# reuse. A DNS query holds several coroutine frames and handlers at once and a lane serves
# dozens of queries, so with the default of 2 nearly every frame went to the system allocator.
# Only blocks of at most 1020 bytes are kept, so the road's frames stay below that. Every
# allocation and release scans the kept blocks, so more is not better: with 32 the road ran 7%
# more instructions per query than with 8. Set for every file alike: it sizes a structure that
# all of Asio's users share.
add_compile_definitions(BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=8)

if(VK_WINDOWS)
  set(VK_STAGED_INCLUDE ${CMAKE_BINARY_DIR}/staged-include)
  file(MAKE_DIRECTORY ${VK_STAGED_INCLUDE})
  foreach(dir nlohmann boost)
    if(NOT EXISTS ${VK_STAGED_INCLUDE}/${dir})
      file(CREATE_LINK /usr/include/${dir} ${VK_STAGED_INCLUDE}/${dir} SYMBOLIC)
    endif()
  endforeach()
  add_library(vk_thirdparty INTERFACE)
  target_include_directories(vk_thirdparty SYSTEM INTERFACE ${VK_STAGED_INCLUDE})
  target_compile_definitions(vk_thirdparty INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00
    NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE BOOST_ASIO_NO_DEPRECATED)
  target_link_libraries(vk_thirdparty INTERFACE ws2_32 mswsock iphlpapi bcrypt winhttp advapi32 shell32 ole32 crypt32 version)
  add_link_options(-static -static-libgcc -static-libstdc++)
  # With -std=c++23 libstdc++ defines std::type_info::operator== inline, and the static
  # libstdc++.a of mingw-w64 (GCC 12) defines it again in tinfo.o, so every link that pulls
  # tinfo.o fails with a duplicate symbol (GCC bug 110572). The two definitions are the same
  # comparison; the Linux build of the same sources still catches real duplicates.
  add_link_options(-Wl,--allow-multiple-definition)

  # GoogleTest from the Debian sources, built with the cross compiler.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest 1.12 and later name its targets GTest::* itself.
  foreach(lib gtest gtest_main gmock)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(Boost 1.81 REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(CURL REQUIRED)
  find_package(GTest REQUIRED)
  find_package(Threads REQUIRED)
  find_package(benchmark QUIET)
  find_package(PkgConfig REQUIRED)
  # Internationalised domain names (UTS #46 mapping and punycode), as IdnToAscii on Windows.
  pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
  add_library(vk_thirdparty INTERFACE)
  target_link_libraries(vk_thirdparty INTERFACE nlohmann_json::nlohmann_json Boost::headers Threads::Threads)
endif()
