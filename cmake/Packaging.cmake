# SPDX-License-Identifier: GPL-3.0-or-later
# Installation and the Debian package (`cpack -G DEB` in the build folder):
# both programs in bin/ (ulvex runs the encoder from its own folder), their
# manual pages gzip-compressed in share/man/man1/, the copyright and the
# changelog in share/doc/ulvex/ with the guides (README.md and doc/*.md,
# gzip-compressed as Debian keeps its documentation), lintian's notes in
# share/lintian/overrides/.
#
# packaging/changelog (Debian's format) is the record of releases: its newest
# entry gives the package's revision, its maintainer and the release date that
# the manual pages carry (SOURCE_DATE_EPOCH, when set, gives the date instead).
# Nothing depends on the clock of the build.
include(GNUInstallDirs)
find_program(ULVEX_GZIP gzip REQUIRED)

set(ULVEX_CHANGELOG ${CMAKE_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ULVEX_CHANGELOG})
file(STRINGS ${ULVEX_CHANGELOG} ulvex_changelog_head LIMIT_COUNT 1)
if(NOT ulvex_changelog_head MATCHES "^ulvex \\(([^ )]+)-([^ )-]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: the first line is not \"ulvex (VERSION-REVISION) ...\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: the newest entry is for ${CMAKE_MATCH_1}, the project is "
    "${PROJECT_VERSION}; add an entry for ${PROJECT_VERSION}")
endif()
set(ULVEX_DEBIAN_REVISION ${CMAKE_MATCH_2})
file(STRINGS ${ULVEX_CHANGELOG} ulvex_changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT ulvex_changelog_trailer MATCHES "^ -- ([^<]+ <[^>]+>)  ([A-Z][a-z][a-z], [0-9].*)$")
  message(FATAL_ERROR "packaging/changelog: the newest entry's last line is not \" -- NAME <MAIL>  DATE\"")
endif()
set(ULVEX_MAINTAINER "${CMAKE_MATCH_1}")
execute_process(COMMAND date -u -d "${CMAKE_MATCH_2}" "+%s %Y-%m-%d"
  OUTPUT_VARIABLE ulvex_release OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(ulvex_release UNIX_COMMAND "${ulvex_release}")
list(GET ulvex_release 0 ULVEX_RELEASE_EPOCH)
list(GET ulvex_release 1 ULVEX_RELEASE_DATE)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  # string(TIMESTAMP) takes SOURCE_DATE_EPOCH's time instead of the clock's.
  string(TIMESTAMP ULVEX_MAN_DATE "%Y-%m-%d" UTC)
else()
  set(ULVEX_MAN_DATE ${ULVEX_RELEASE_DATE})
endif()

# The package's files and archives carry the release date too, unless
# SOURCE_DATE_EPOCH says otherwise when cpack runs.
configure_file(${CMAKE_SOURCE_DIR}/cmake/CPackProject.cmake.in ${CMAKE_BINARY_DIR}/packaging/CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/packaging/CPackProject.cmake)

# Compressed with gzip -n: no name and no time in the header.
set(ulvex_docs)
function(ulvex_gzip source target)
  add_custom_command(OUTPUT ${target}
    COMMAND ${ULVEX_GZIP} -9 -n -c ${source} > ${target}
    DEPENDS ${source} VERBATIM)
  set(ulvex_docs ${ulvex_docs} ${target} PARENT_SCOPE)
endfunction()
foreach(page ulvex.1 ulvex-7plus.1)
  configure_file(${CMAKE_SOURCE_DIR}/man/${page}.in ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  ulvex_gzip(${CMAKE_BINARY_DIR}/man/${page} ${CMAKE_BINARY_DIR}/man/${page}.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
ulvex_gzip(${ULVEX_CHANGELOG} ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
# The guides: the README and doc/, side by side in share/doc/ulvex/.
file(GLOB ulvex_guides CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/doc/*.md)
set(ulvex_guide_files)
foreach(guide ${CMAKE_SOURCE_DIR}/README.md ${ulvex_guides})
  get_filename_component(guide_name ${guide} NAME)
  ulvex_gzip(${guide} ${CMAKE_BINARY_DIR}/doc/${guide_name}.gz)
  list(APPEND ulvex_guide_files ${CMAKE_BINARY_DIR}/doc/${guide_name}.gz)
endforeach()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/doc)
# `ulvex --help` names the installed guides by their place beside its own bin/.
file(RELATIVE_PATH ulvex_doc_from_bin /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_DOCDIR})
target_compile_definitions(ulvex PRIVATE ULVEX_DOC_FROM_BIN="${ulvex_doc_from_bin}")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
add_custom_target(ulvex_docs ALL DEPENDS ${ulvex_docs})

install(TARGETS ulvex ulvex-7plus RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
  ${ulvex_guide_files} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME ulvex)

set(CPACK_PACKAGE_NAME ulvex)
set(CPACK_PACKAGE_VENDOR "Ulvex developers")
set(CPACK_PACKAGE_CONTACT "${ULVEX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ULVEX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prepare a file for sending through a packet-radio BBS as 7PLUS parts")
set(CPACK_PACKAGE_DESCRIPTION [=[
Ulvex is an interactive text-mode program, in Italian, for radio amateurs.
It asks which file to send and how to address it (message type, recipient,
route, part size, description), cuts the file into 7PLUS parts with its
bundled encoder, checks that the parts decode back to the file, and delivers
one BBS message per part plus an INFO message: into the outgoing-mail
folder of a packet terminal program (WinPack's mail/send), straight into
the import file of an F6FBB BBS, or over a telnet session to any BBS that
takes a user's login (F6FBB, LinBPQ and others). "ulvex send" does the same
job from a script or cron, without a terminal.

The bundled ulvex-7plus also rebuilds files from received 7PLUS parts.]=])
set(CPACK_PACKAGE_INSTALL_DIRECTORY ulvex)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ULVEX_DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(ULVEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ULVEX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  if(ULVEX_HAVE_ALSA)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libasound2")
  endif()
endif()
include(CPack)
