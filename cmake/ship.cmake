# What ships: the packer's version, its manual page, what `cmake --install` puts where, and the
# Debian package (CPack). Included by the top CMakeLists.txt once the packer's targets exist.

# The version (VERSION, read by the top project()) and the commit, written at every build so
# that a new commit shows without a new configure. LP_COMMIT names the commit of a tree that is
# no git checkout (scripts/release builds from an exported one).
set(LP_COMMIT "" CACHE STRING "The commit this tree is from, when it is no git checkout")
if(TARGET lp_pack)
  set(lp_version_cpp ${CMAKE_BINARY_DIR}/version/version_info.cpp)
  add_custom_target(lp_version_info
    COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION} -DCOMMIT=${LP_COMMIT}
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${lp_version_cpp}
            -P ${PROJECT_SOURCE_DIR}/cmake/version_info.cmake
    BYPRODUCTS ${lp_version_cpp}
    VERBATIM)
  add_library(lp_version STATIC ${PROJECT_SOURCE_DIR}/src/pack/version.cpp ${lp_version_cpp})
  lp_target(lp_version)
  add_dependencies(lp_version lp_version_info)
  target_link_libraries(lp_pack PUBLIC lp_version)
endif()
if(NOT TARGET launchpack)
  return()
endif()

target_sources(launchpack PRIVATE ${PROJECT_SOURCE_DIR}/src/pack/about.cpp)

# A release's Linux packer links everything statically, so that it runs on any x86-64 Linux.
option(LP_STATIC_PACKER "Link the launchpack program statically" OFF)
# zlib must then be the static one: configure with ZLIB_USE_STATIC_LIBS=ON.
if(LP_STATIC_PACKER AND NOT WIN32)
  if(NOT ZLIB_USE_STATIC_LIBS)
    message(FATAL_ERROR "LP_STATIC_PACKER needs zlib's static library: add -DZLIB_USE_STATIC_LIBS=ON")
  endif()
  target_link_options(launchpack PRIVATE -static)
endif()

include(GNUInstallDirs)
# The folders an install makes get fixed modes (755), as the files do, whatever the installing
# user's umask. CMake makes them with this mode through mkdir, which the umask still narrows (077
# would leave the manual page unreadable to others), so the install notes first which folders of
# its destinations are missing and sets the mode of those at its end; folders that were there
# already keep theirs.
set(lp_folder_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${lp_folder_mode})
if(NOT WIN32)
  set(lp_install_folders ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_DOCDIR} ${CMAKE_INSTALL_MANDIR}/man1)
  install(CODE "set(lp_install_folders \"${lp_install_folders}\")")
  install(CODE [[
    set(lp_made_folders "")
    foreach(folder IN LISTS lp_install_folders)
      if(NOT IS_ABSOLUTE "${folder}")
        set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
      endif()
      set(folder "$ENV{DESTDIR}${folder}")
      while(NOT EXISTS "${folder}" AND NOT IS_SYMLINK "${folder}")
        list(APPEND lp_made_folders "${folder}")
        get_filename_component(parent "${folder}" DIRECTORY)
        if(parent STREQUAL folder)
          break()
        endif()
        set(folder "${parent}")
      endwhile()
    endforeach()
  ]])
endif()
install(TARGETS launchpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(WIN32)
  return()
endif()

# The manual page is the packer's own help, written by the packer just built.
set(lp_man_page ${CMAKE_BINARY_DIR}/launchpack.1)
add_custom_command(OUTPUT ${lp_man_page}
  COMMAND sh -c "\"$0\" --man-page >\"$1.part\" && mv \"$1.part\" \"$1\""
          $<TARGET_FILE:launchpack> ${lp_man_page}
  DEPENDS launchpack
  VERBATIM)
add_custom_target(lp_man_page ALL DEPENDS ${lp_man_page})
install(FILES ${lp_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(CODE "set(lp_folder_mode ${lp_folder_mode})")
install(CODE [[
  foreach(folder IN LISTS lp_made_folders)
    if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
      file(CHMOD "${folder}" PERMISSIONS ${lp_folder_mode})
    endif()
  endforeach()
]])

# The Debian package installs what `cmake --install` installs, below /usr. The packer is
# self-contained when LP_STATIC_PACKER is on (the release), so no library dependencies are read.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME launchpack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "builds self-extracting launcher packages of Windows applications")
set(CPACK_PACKAGE_DESCRIPTION
    "launchpack turns a Windows application folder into one self-extracting launcher .exe, and \
inspects, verifies and extracts such packages. It carries the x86 and x64 launchers in its own \
binary.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Launchpack developers <launchpack@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/cpack)
include(CPack)
