# Common settings for every Vantor library, executable and test.

function(vantor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                           -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
                                           -Woverloaded-virtual)
  if(VANTOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
endfunction()

# vantor_library(name SOURCES ... LINKS ...): one library per source folder; its link line is the
# dependency graph of the layers.
function(vantor_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  vantor_warnings(${name})
endfunction()

# vantor_test(name SOURCES ... LINKS ... [LABELS ...]): a QtTest executable run by CTest offscreen.
function(vantor_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINKS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LINKS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  vantor_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VANTOR_CONFIG=${PROJECT_SOURCE_DIR}/etc/vantor.conf"
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}")
endfunction()

# vantor_test_folder(LABEL label LINKS ... [WITH_REFSERVER]): every tst_<name>.cpp of the calling
# folder becomes one test (vantor_test). A test that needs a helper program of its own puts it in
# helper_<name>.cpp: it is built as tst_<name>_helper and its path reaches the test as the define
# HELPER_PATH. WITH_REFSERVER gives each test the path of vantor-refserver as REFSERVER_PATH, for
# tests that start the reference service (tests/support/refserver_process.h).
function(vantor_test_folder)
  cmake_parse_arguments(ARG "WITH_REFSERVER" "LABEL" "LINKS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(source ${tests})
    get_filename_component(name ${source} NAME_WE)
    vantor_test(${name} SOURCES ${source} LINKS ${ARG_LINKS} LABELS ${ARG_LABEL})
    if(ARG_WITH_REFSERVER)
      add_dependencies(${name} vantor-refserver)
      target_compile_definitions(${name} PRIVATE REFSERVER_PATH="$<TARGET_FILE:vantor-refserver>")
    endif()
    string(REPLACE "tst_" "" base ${name})
    set(helper ${CMAKE_CURRENT_SOURCE_DIR}/helper_${base}.cpp)
    if(EXISTS ${helper})
      add_executable(${name}_helper ${helper})
      target_link_libraries(${name}_helper PRIVATE ${ARG_LINKS})
      target_include_directories(${name}_helper PRIVATE ${PROJECT_SOURCE_DIR}/tests)
      vantor_warnings(${name}_helper)
      add_dependencies(${name} ${name}_helper)
      target_compile_definitions(${name} PRIVATE HELPER_PATH="$<TARGET_FILE:${name}_helper>")
    endif()
  endforeach()
endfunction()

# vantor_forbid_link(target library): configuring fails when `target` links `library`, itself or
# through any library it links. Call it once the libraries below the target are defined.
function(vantor_forbid_link target library)
  set(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(current STREQUAL library)
      message(FATAL_ERROR "${target} must not link ${library} (it does through ${seen})")
    endif()
    if(TARGET ${current})
      get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
      if(links)
        list(APPEND pending ${links})
      endif()
    endif()
  endwhile()
endfunction()
