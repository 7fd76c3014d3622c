# orvex_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [TIMEOUT s] [LABELS l ...]
#                [FUNCTIONS f ...] [PARTS n] [NO_ENTRY])
# Builds one QtTest executable and registers it with CTest. Every test runs headless,
# in a time zone with daylight saving, with sanitizer reports fatal. With FUNCTIONS,
# each of those test functions is an entry of its own ("name.f"), so that a long test
# is no single long entry; the functions not named do not run. With PARTS, the test
# functions of the first source's test class (those after its "private slots:") are dealt
# in turn into n entries ("name.1" ... "name.n"), read again whenever that source changes,
# so that none is left out. NO_ENTRY builds the
# executable only, for entries of one's own (orvex_add_test_entry).
function(orvex_add_test)
  cmake_parse_arguments(T "NO_ENTRY" "NAME;TIMEOUT;PARTS" "SOURCES;LIBS;LABELS;FUNCTIONS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE Qt5::Test orvex_testsupport ${T_LIBS})
  if(ORVEX_TSAN)
    target_sources(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/tsan/QtLockAnnotations.cpp)
    target_link_libraries(${T_NAME} PRIVATE ${CMAKE_DL_LIBS})
  endif()
  if(T_NO_ENTRY)
    return()
  elseif(T_FUNCTIONS)
    # Every test function of the first source must be named: one left out would never run.
    list(GET T_SOURCES 0 main_source)
    file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${main_source} declared REGEX "^    void [A-Za-z0-9_]+\\(\\)$")
    foreach(line IN LISTS declared)
      string(REGEX REPLACE "^    void ([A-Za-z0-9_]+)\\(\\)$" "\\1" fn "${line}")
      if(NOT fn MATCHES "^(init|cleanup)(TestCase)?$" AND NOT fn MATCHES "_data$" AND NOT fn IN_LIST T_FUNCTIONS)
        message(FATAL_ERROR "${T_NAME}: the test function ${fn} is in no CTest entry")
      endif()
    endforeach()
    foreach(fn IN LISTS T_FUNCTIONS)
      orvex_add_test_entry(NAME ${T_NAME}.${fn} TARGET ${T_NAME} ARGS ${fn} TIMEOUT "${T_TIMEOUT}" LABELS ${T_LABELS})
    endforeach()
  elseif(T_PARTS)
    list(GET T_SOURCES 0 main_source)
    set(path ${CMAKE_CURRENT_SOURCE_DIR}/${main_source})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    file(STRINGS ${path} lines)
    set(in_slots FALSE)
    set(index 0)
    foreach(line IN LISTS lines)
      if(line MATCHES "^private slots:$")
        set(in_slots TRUE)
      elseif(in_slots AND line MATCHES "^    void ([A-Za-z0-9_]+)\\(\\)")
        set(fn "${CMAKE_MATCH_1}")
        if(NOT fn MATCHES "^(init|cleanup)(TestCase)?$" AND NOT fn MATCHES "_data$")
          math(EXPR part "${index} % ${T_PARTS} + 1")
          list(APPEND part_${part} ${fn})
          math(EXPR index "${index} + 1")
        endif()
      endif()
    endforeach()
    if(index EQUAL 0)
      message(FATAL_ERROR "${T_NAME}: no test function found after \"private slots:\" in ${main_source}")
    endif()
    foreach(part RANGE 1 ${T_PARTS})
      orvex_add_test_entry(NAME ${T_NAME}.${part} TARGET ${T_NAME} ARGS ${part_${part}} TIMEOUT "${T_TIMEOUT}"
                           LABELS ${T_LABELS})
    endforeach()
  else()
    orvex_add_test_entry(NAME ${T_NAME} TARGET ${T_NAME} TIMEOUT "${T_TIMEOUT}" LABELS ${T_LABELS})
  endif()
endfunction()

# orvex_add_test_entry(NAME entry TARGET executable [ARGS a ...] [ENV VAR=value ...]
#                      [TIMEOUT s] [LABELS l ...])
# One CTest entry that runs a test executable with arguments (test functions, data
# tags) and extra environment, with the settings every test runs under.
function(orvex_add_test_entry)
  cmake_parse_arguments(E "" "NAME;TARGET;TIMEOUT" "ARGS;ENV;LABELS" ${ARGN})
  add_test(NAME ${E_NAME} COMMAND ${E_TARGET} ${E_ARGS})
  # A test's own limit guards against hangs, not slowness: a sanitizer build on a
  # two-processor machine runs the device-facing tests several times slower than a
  # desktop, so no limit is shorter than five minutes.
  if(NOT E_TIMEOUT OR E_TIMEOUT LESS 300)
    set(E_TIMEOUT 300)
  endif()
  # ThreadSanitizer slows the threaded tests down several times more again.
  if(ORVEX_TSAN)
    math(EXPR E_TIMEOUT "${E_TIMEOUT} * 3")
  endif()
  set(env "QT_QPA_PLATFORM=offscreen;TZ=Europe/Berlin;LC_ALL=C.UTF-8;ORVEX_PROGRAM_DIR=${ORVEX_PROGRAM_DIR};ORVEX_TOOLS_DIR=${CMAKE_BINARY_DIR}/tools;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp:ignore_noninstrumented_modules=1:second_deadlock_stack=1:history_size=4")
  # GLib's slice allocator hands freed blocks (GStreamer's buffers among them) from one
  # thread to the next inside GLib, where the sanitizer cannot see it; with plain malloc
  # it sees every reuse.
  if(ORVEX_TSAN)
    list(APPEND env "G_SLICE=always-malloc")
  endif()
  # QtTest ends a single function after five minutes of its own; a long function of a
  # test given more time (a drive frozen and thawed, beside a busy machine) is held to
  # the test's limit instead.
  math(EXPR function_ms "${E_TIMEOUT} * 1000")
  list(APPEND env "QTEST_FUNCTION_TIMEOUT=${function_ms}")
  list(APPEND env ${E_ENV})
  set_tests_properties(${E_NAME} PROPERTIES
    TIMEOUT ${E_TIMEOUT}
    LABELS "${E_LABELS}"
    ENVIRONMENT "${env}")
endfunction()

# Adds every direct sub-folder of the current folder that has a CMakeLists.txt.
function(orvex_add_subfolders)
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir IN LISTS entries)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt
       AND NOT dir IN_LIST ARGN)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
