# Fails when a source file includes a header through its own folder: the compiler looks there before the include
# roots, so "../shell/x.h" (or "gtk/x.h" from platform/) would reach a header the library's root does not hold.
# Every quoted include must be found through the roots alone. FILES names the list of files to look at; STAMP is
# touched when all of them pass.
file(STRINGS "${FILES}" files)
set(offenders "")
foreach(file IN LISTS files)
  cmake_path(GET file PARENT_PATH folder)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
    if(EXISTS "${folder}/${included}")
      string(APPEND offenders "  ${file}: \"${included}\"\n")
    endif()
  endforeach()
endforeach()
if(offenders)
  message(FATAL_ERROR "Included through the file's own folder instead of an include root:\n${offenders}"
                      "Name the header as seen from the source root (\"platform/…\", \"shell/…\") and link its library.")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
