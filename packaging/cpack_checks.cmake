# Read by cpack before it makes a package. The Debian package's dependencies are worked out by
# dpkg-shlibdeps, which CPack reaches only through `file`; without them CPack's own message names
# neither package.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(missing)
  find_program(QUIL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT QUIL_DPKG_SHLIBDEPS)
    list(APPEND missing dpkg-dev)
  endif()
  find_program(QUIL_FILE file)
  if(NOT QUIL_FILE)
    list(APPEND missing file)
  endif()
  if(missing)
    list(JOIN missing " " missing)
    message(FATAL_ERROR "The Debian package needs these Debian packages, which are not installed: "
                        "${missing}. Install them as root with\n    apt-get install ${missing}\n")
  endif()
endif()
