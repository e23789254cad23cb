# Debian's build flags for the optimised build types (see CMakeLists.txt).
include(CheckCXXCompilerFlag)

set(maint "$ENV{DEB_BUILD_MAINT_OPTIONS}")
if(maint STREQUAL "")
  set(maint "hardening=+all")
endif()
set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)

find_program(VARNELO_DPKG_BUILDFLAGS dpkg-buildflags)
set(compile_flags)
set(link_flags)
if(VARNELO_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${maint}"
              ${VARNELO_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(flag IN LISTS flags)
      # The build type chooses optimisation and debug information; the
      # prefix map names the folder dpkg-buildflags happened to run in.
      if(flag MATCHES "^-(g.*|O|O[1-3sgz]|Ofast|ffile-prefix-map=.*)$")
        continue()
      endif()
      if(kind STREQUAL "LDFLAGS")
        list(APPEND link_flags ${flag})
      else()
        list(APPEND compile_flags ${flag})
      endif()
    endforeach()
  endforeach()
else()
  message(WARNING "dpkg-buildflags not found: optimised builds get a fixed set of hardening flags")
  list(APPEND compile_flags -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
endif()

# Newer dpkg gives these itself (features "branch" and "stackclash"); an
# explicit "-..." for them or for all of hardening leaves them out here too.
foreach(feature branch:-fcf-protection stackclash:-fstack-clash-protection)
  string(REPLACE ":" ";" feature "${feature}")
  list(GET feature 0 name)
  list(GET feature 1 flag)
  string(MAKE_C_IDENTIFIER "VARNELO_HAS${flag}" has)
  if(NOT flag IN_LIST compile_flags AND NOT maint MATCHES "hardening=[^ ]*-(all|${name})")
    check_cxx_compiler_flag(${flag} ${has})
    if(${has})
      list(APPEND compile_flags ${flag})
    endif()
  endif()
endforeach()

# The control-flow protection of the code compiled here shows in the program
# only when every object linked is marked for it. Debian 12's C start files
# (Scrt1.o, crti.o, crtn.o) are not, which would leave the program unmarked,
# so it is marked by the linker: a shadow stack asks nothing of their code,
# and indirect-branch tracking (which their _init would not satisfy) is not
# enforced for programs by Linux.
include(CheckLinkerFlag)
if("-fcf-protection" IN_LIST compile_flags)
  check_linker_flag(CXX "LINKER:-z,ibt,-z,shstk" VARNELO_LINKER_MARKS_CET)
  if(VARNELO_LINKER_MARKS_CET)
    list(APPEND link_flags "LINKER:-z,ibt,-z,shstk")
  endif()
endif()

foreach(flag IN LISTS compile_flags)
  if(flag MATCHES "^-D(.*)$")
    add_compile_definitions($<${optimised}:${CMAKE_MATCH_1}>)
  else()
    add_compile_options($<${optimised}:${flag}>)
  endif()
endforeach()
foreach(flag IN LISTS link_flags)
  add_link_options($<${optimised}:${flag}>)
endforeach()
message(STATUS "Hardening of optimised builds: ${compile_flags} ${link_flags}")
