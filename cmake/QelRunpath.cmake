# Where a shared library or program of the project finds the project's
# other shared libraries: $ORIGIN-relative RUNPATH entries, one list for
# the build tree and the installed tree alike.
#
# CMake's own way links with the build tree's directories and rewrites the
# RUNPATH in place at install; to leave room for that it ends the build
# tree's RUNPATH with an empty entry, which the loader reads as the working
# directory.  A tool run from the build tree inside an archive would then
# load a libm.so.6 lying in the archive.  Linking with the installed list
# instead, extended by where each library lies in the build tree, no entry
# is empty or names the working directory, and nothing is rewritten at
# install; the build tree's entries name directories below the install
# prefix that it does not have.
#
#   qel_runpath(<target> <dir>...)   each dir relative to the target's own
#                                    (".", "../host", ...)
function(qel_runpath target)
  set(entries)
  foreach(dir IN LISTS ARGN)
    if(dir STREQUAL ".")
      list(APPEND entries "$ORIGIN")
    else()
      list(APPEND entries "$ORIGIN/${dir}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${entries}")
endfunction()
