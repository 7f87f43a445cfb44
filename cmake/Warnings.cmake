# Warnings every target of ours compiles with; third-party code is not held to them.
add_library(vk_warnings INTERFACE)
target_compile_options(vk_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor -Wold-style-cast
  -Woverloaded-virtual -Wno-missing-field-initializers -Werror=unused-result)
# Clang checks the locks named by the thread-safety annotations (base/thread_annotations.h).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(vk_warnings INTERFACE -Wthread-safety)
endif()
if(CMAKE_UNITY_BUILD)
  # In a batch every file but the first counts as an included one, so GCC would warn about each
  # class of a file that holds a type of that file's own anonymous namespace.
  target_compile_options(vk_warnings INTERFACE -Wno-subobject-linkage)
endif()

if(VK_SANITIZE STREQUAL "address")
  # UBSan's null and alignment checks guard every member access and are most of its build cost:
  # AddressSanitizer reports a null dereference itself, and x86 takes misaligned loads.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=null,alignment -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VK_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# lld links the Linux build's many test programs faster than GNU ld
# (scripts/install-deps installs it).
if(NOT VK_WINDOWS)
  add_link_options(-fuse-ld=lld)
endif()
