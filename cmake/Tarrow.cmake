# Shared build settings and helpers for every module.

# The application bundle folder, laid out the way the manager and the gateways expect it.
set(TARROW_BUNDLE_DIR ${CMAKE_BINARY_DIR}/bundle/Tarrow.app CACHE INTERNAL "")
set(TARROW_BUNDLE_MACOS ${TARROW_BUNDLE_DIR}/Contents/MacOS CACHE INTERNAL "")
set(TARROW_SERVICES_ROOT ${TARROW_BUNDLE_DIR}/Contents/Resources/tarrows CACHE INTERNAL "")
file(MAKE_DIRECTORY ${TARROW_BUNDLE_MACOS} ${TARROW_SERVICES_ROOT})

set(TARROW_WARNINGS -Wall -Wextra)

if(TARROW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Our own warnings for one of our targets (third-party code does not get them).
function(tarrow_warnings target)
  target_compile_options(${target} PRIVATE ${TARROW_WARNINGS})
endfunction()

# A library of our own: tarrow_library(NAME [SOURCES...]) with include/ as its public headers.
# Without sources it globs src/*.cpp, so adding a file needs no edit here.
function(tarrow_library name)
  set(sources ${ARGN})
  if(NOT sources)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  tarrow_warnings(${name})
endfunction()

# A program that ships in the bundle's Contents/MacOS.
function(tarrow_bundle_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TARROW_BUNDLE_MACOS})
endfunction()

# A GoogleTest executable registered with CTest: tarrow_test(NAME SOURCES... LIBS ...).
# Each test runs with the bundle's locations in its environment so that integration
# tests can start the real executables.
function(tarrow_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT TARROW_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  tarrow_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "TARROW_BUNDLE_MACOS=${TARROW_BUNDLE_MACOS};TARROW_SERVICES_ROOT=${TARROW_SERVICES_ROOT};TARROW_SOURCE_DIR=${CMAKE_SOURCE_DIR};TARROW_BINARY_DIR=${CMAKE_BINARY_DIR};ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()
