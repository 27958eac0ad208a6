# SPDX-License-Identifier: GPL-3.0-or-later
# Builds of one commit in different folders give the same programs: the paths of
# the source and build folders are left out of what the compiler writes (debug
# information, and the build identifier made from it). The build folder is named
# last, so that it wins when it lies inside the source folder.
add_compile_options(
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
  -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
