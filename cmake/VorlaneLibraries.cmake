# One static library per source folder: every *.cpp directly in the folder (its tests/ folder
# builds a test binary of its own). Which folder may include which is checked by
# scripts/check-layers.sh; the links below each folder name what it uses.
function(vorlane_library name folder)
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp ${ARGN})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  vorlane_warnings(${name})
endfunction()

# Asio, header-only: linked by every target whose code includes it.
add_library(vorlane_asio INTERFACE)
# Asio recognises clang's C++20 coroutines only with libc++; with libstdc++ they work as well.
# Asio decides between aligned_alloc/free and operator new/delete for its recycled memory
# (coroutine frames, handlers) from a libstdc++ macro that exists only once a standard header
# has been included, so a file that includes Asio first compiled the other pair: frames one
# file allocated with operator new were freed with free() by another. Every file takes the
# aligned_alloc pair, whatever its include order.
target_compile_definitions(vorlane_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
  ASIO_HAS_STD_ALIGNED_ALLOC=1 $<$<CXX_COMPILER_ID:Clang>:ASIO_HAS_CO_AWAIT=1>)
target_link_libraries(vorlane_asio INTERFACE Threads::Threads)
