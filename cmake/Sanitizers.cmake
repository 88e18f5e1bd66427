if(VORLANE_SANITIZE STREQUAL "thread")
  # GCC warns that Asio's atomic_thread_fence is invisible to the sanitizer; not our code.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  add_link_options(-fsanitize=thread)
elseif(VORLANE_SANITIZE STREQUAL "address")
  # Undefined behaviour ends the program like a memory error does, so a test that meets it
  # fails instead of printing a line nobody reads. GCC 12 takes the operator delete of Asio's
  # coroutine frames for a mismatch under ASan.
  # The vptr check is left out: GCC 12's runtime writes the type table it consults into a pipe it
  # opens on the spot, so in a process with no descriptor free (the descriptor-limit tests make
  # one) every uncached type check fails as "invalid vptr" though the object is sound.
  # clang 14 cannot emit coroutines under -fsanitize=function ("Cannot represent a difference
  # across sections"), so with clang that one check is left out too.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all
    -fno-omit-frame-pointer $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>
    $<$<CXX_COMPILER_ID:Clang>:-fno-sanitize=function>)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all
    $<$<CXX_COMPILER_ID:Clang>:-fno-sanitize=function>)
  # Linked at a fixed address: every UBSan check and every global ASan watches carries a pointer
  # in its static data, a million relative relocations in an app test binary, which a
  # position-independent program applies at each start. That was about a third of the CPU of an
  # empty run, and each test is a run of its own.
  add_link_options(-no-pie)
elseif(NOT VORLANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VORLANE_SANITIZE must be thread, address or empty")
endif()

# The sanitized builds (the tests') also check every use of the standard library that the
# library itself can check cheaply: an index past a vector's end, front() of an empty one, a
# bad iterator range. Such a use stops the program there.
if(NOT VORLANE_SANITIZE STREQUAL "" OR VORLANE_FUZZ)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()
