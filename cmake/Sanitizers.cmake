if(VORLANE_SANITIZE STREQUAL "thread")
  # GCC warns that Asio's atomic_thread_fence is invisible to the sanitizer; not our code.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  add_link_options(-fsanitize=thread)
elseif(VORLANE_SANITIZE STREQUAL "address")
  # Undefined behaviour ends the program like a memory error does, so a test that meets it
  # fails instead of printing a line nobody reads. GCC 12 takes the operator delete of Asio's
  # coroutine frames for a mismatch under ASan.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
    $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(NOT VORLANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VORLANE_SANITIZE must be thread, address or empty")
endif()
