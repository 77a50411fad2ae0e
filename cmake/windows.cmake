# base.fmt: the 32-bit PE DLL the host loads. Freestanding: no C or C++
# run-time is linked; its only imports are the KERNEL32 calls of
# frame/runtime_win32.cpp, and its entry point is our own. What the compiler
# may call by itself comes from that file or from static libgcc.
add_library(basefmt_dll SHARED ${BASEFMT_FRAME_SOURCES} ${BASEFMT_FORMAT_SOURCES}
  frame/runtime_win32.cpp)
target_include_directories(basefmt_dll PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(basefmt_dll PRIVATE ${BASEFMT_MODULE_FLAGS}
  -fno-asynchronous-unwind-tables -fno-stack-protector -mno-stack-arg-probe)
target_link_options(basefmt_dll PRIVATE
  -nostdlib -Wl,--kill-at -Wl,--enable-stdcall-fixup -Wl,-e,_DllEntry@12 -Wl,--no-insert-timestamp
  ${CMAKE_SOURCE_DIR}/frame/base.def)
target_link_libraries(basefmt_dll PRIVATE kernel32 gcc)
set_target_properties(basefmt_dll PROPERTIES PREFIX "" OUTPUT_NAME "base" SUFFIX ".fmt"
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/frame/base.def)

# The Windows test host: the host layer compiled for Windows (it may use the
# C run-time), loading base.fmt with LoadLibrary.
if(BASEFMT_TESTS)
  # RapidJSON is header-only; give the cross compiler that directory alone.
  set(RJ_DIR ${CMAKE_BINARY_DIR}/rapidjson-include)
  file(MAKE_DIRECTORY ${RJ_DIR})
  file(CREATE_LINK /usr/include/rapidjson ${RJ_DIR}/rapidjson SYMBOLIC)
  add_executable(winhost tests/wine/winhost.cpp
    host/files.cpp host/memory.cpp host/module.cpp host/driver.cpp host/text.cpp host/json.cpp
    host/names.cpp host/format_facts.cpp host/scan_rules.cpp)
  target_include_directories(winhost PRIVATE ${CMAKE_SOURCE_DIR} ${RJ_DIR})
  target_link_options(winhost PRIVATE -static)
  add_dependencies(winhost basefmt_dll)
endif()
