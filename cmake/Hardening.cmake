# Debian's hardening flags for every program and library, as dpkg-buildflags gives them with
# every hardening feature on: fortified libc calls, a strong stack protector, stack-clash and
# control-flow protection, format-string checks, PIE, and full RELRO with bind-now. Only the
# hardening part is taken: optimisation and debug flags stay the build type's. A sanitizer or
# fuzz tree goes without: its runtime replaces the checked calls.
option(VANTOR_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
if(NOT VANTOR_HARDENING OR VANTOR_SANITIZE OR VANTOR_BUILD_FUZZ)
  return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(WARNING "dpkg-buildflags not found (package dpkg-dev): built without hardening flags")
  return()
endif()

function(vantor_buildflags name out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${DPKG_BUILDFLAGS} --get ${name}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

vantor_buildflags(CPPFLAGS cppflags)
vantor_buildflags(CXXFLAGS cxxflags)
vantor_buildflags(LDFLAGS ldflags)
# -O2, -g and the file-prefix maps belong to the build type and to ccache's base directory.
list(FILTER cxxflags INCLUDE REGEX "^-(fstack-|fcf-|fPIE|Wformat|Werror=format)")
add_compile_options(${cppflags} ${cxxflags})
add_link_options(${ldflags})
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
message(STATUS "Hardening: ${cppflags} ${cxxflags} | ${ldflags}")
