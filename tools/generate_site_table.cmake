# Writes the native site table from the web UI's ui/sites/site-table.json, so both halves read one set of rows.
# Run as a script: cmake -DINPUT=<site-table.json> -DOUTPUT=<header> -P generate_site_table.cmake
# Needs CMake alone, as everything below the web assets builds with a C++ toolchain only.

cmake_minimum_required(VERSION 3.25)

file(READ "${INPUT}" table)
string(JSON row_count LENGTH "${table}")
if(row_count EQUAL 0)
  message(FATAL_ERROR "${INPUT}: the site table has no rows")
endif()

# A JSON string as a C++ string literal. The texts are plain labels and addresses; escaping keeps any quote or
# backslash from ending the literal early.
function(cxx_literal text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

set(rows "")
math(EXPR last "${row_count} - 1")
foreach(index RANGE ${last})
  foreach(key id label shortLabel url route)
    string(JSON ${key} ERROR_VARIABLE missing GET "${table}" ${index} ${key})
    if(missing)
      message(FATAL_ERROR "${INPUT}: row ${index} has no \"${key}\"")
    endif()
  endforeach()
  if(NOT id MATCHES "^[a-z]+$")
    message(FATAL_ERROR "${INPUT}: row ${index} has the id \"${id}\", not one lower-case word")
  endif()
  if(route STREQUAL "direct")
    set(is_direct true)
  elseif(route STREQUAL "proxy")
    set(is_direct false)
  else()
    message(FATAL_ERROR "${INPUT}: row ${index} has the route \"${route}\", not \"direct\" or \"proxy\"")
  endif()
  # The enumerator is the id with a capital first letter: an id without one fails to compile.
  string(SUBSTRING "${id}" 0 1 initial)
  string(SUBSTRING "${id}" 1 -1 rest)
  string(TOUPPER "${initial}" initial)
  cxx_literal("${label}" label)
  cxx_literal("${shortLabel}" shortLabel)
  cxx_literal("${url}" url)
  string(APPEND rows "    {${label}, ${shortLabel}, ${url}, AiSiteId::${initial}${rest}, ${is_direct}},\n")
endforeach()

set(content "// Generated from ui/sites/site-table.json by tools/generate_site_table.cmake; do not edit.
#pragma once

#include <array>

namespace pellora {

// The rows of the site table, in the site dock's default order.
inline constexpr std::array<AiSite, ${row_count}> AI_SITE_TABLE = {{
${rows}}};

}  // namespace pellora
")

include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
write_if_changed("${OUTPUT}" "${content}")
