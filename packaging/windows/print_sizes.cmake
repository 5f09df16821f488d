# cmake -P print_sizes.cmake FILE...: each file's size, for the build log.
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 3 ${last})
  set(file "${CMAKE_ARGV${i}}")
  file(SIZE "${file}" bytes)
  math(EXPR kib "(${bytes} + 512) / 1024")
  cmake_path(GET file FILENAME name)
  message(STATUS "size: ${name} ${bytes} bytes (${kib} KiB)")
endforeach()
