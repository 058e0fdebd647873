# Holds one library's folder to the layers: every include of a header of
# the source tree ("folder/name.h") names its own folder, a folder it is
# said to reach, or the folder of a library it links, directly or through
# another. Run by the build before the library is compiled (eepio_library
# in CMakeLists.txt), so that an include that reaches up stops the build.
#   cmake -DARGS=FILE -P layers.cmake   FILE sets SOURCE, LIBRARY, FOLDERS, FILES
#   cmake -DSOURCE=... -DLIBRARY=... -DFOLDERS=... -DFILES=... -P layers.cmake
# STAMP, when set, is touched when every include is in its place.
cmake_minimum_required(VERSION 3.25)
if(ARGS)
  include(${ARGS})
endif()
set(wrong)
foreach(file IN LISTS FILES)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    cmake_path(GET header PARENT_PATH folder)
    # A header beside the file, of the build (eepio/version.h) or of a
    # library outside the tree is no layer's.
    if(folder STREQUAL "" OR NOT IS_DIRECTORY ${SOURCE}/${folder})
      continue()
    endif()
    if(NOT folder IN_LIST FOLDERS)
      file(RELATIVE_PATH name ${SOURCE} ${file})
      list(APPEND wrong "${name} includes ${header}, but ${LIBRARY} does not link the library of ${folder}/")
    endif()
  endforeach()
endforeach()
if(wrong)
  list(JOIN FOLDERS ", " reach)
  list(JOIN wrong "\n" wrong)
  message(FATAL_ERROR "${wrong}\n(${LIBRARY} reaches ${reach}: an include reaches only down, to a library that is linked)")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
