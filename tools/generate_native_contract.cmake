# Writes the native side's copy of the names and times both halves share, from ui/native/native-contract.json (the
# web UI reads the same file through ui/scripts/generate-native-contract.mjs).
# Run as a script: cmake -DINPUT=<native-contract.json> -DOUTPUT=<header> -P generate_native_contract.cmake
# Needs CMake alone, as everything below the web assets builds with a C++ toolchain only.

cmake_minimum_required(VERSION 3.25)

file(READ "${INPUT}" contract)

# The texts of one JSON list of lower-case names, each as a C++ string literal on its own line.
function(name_list key pattern out count_out)
  string(JSON count ERROR_VARIABLE missing LENGTH "${contract}" ${key})
  if(missing OR count EQUAL 0)
    message(FATAL_ERROR "${INPUT}: \"${key}\" is missing or empty")
  endif()
  set(lines "")
  set(names "")
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON name GET "${contract}" ${key} ${index})
    if(NOT name MATCHES "${pattern}")
      message(FATAL_ERROR "${INPUT}: \"${name}\" in \"${key}\" is not a lower-case name")
    endif()
    if(name IN_LIST names)
      message(FATAL_ERROR "${INPUT}: \"${name}\" is in \"${key}\" twice")
    endif()
    list(APPEND names "${name}")
    string(APPEND lines "    \"${name}\",\n")
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
  set(${count_out} ${count} PARENT_SCOPE)
  set(${key}_names "${names}" PARENT_SCOPE)
endfunction()

name_list(siteIds "^[a-z]+$" site_lines site_count)
name_list(commands "^[a-z][a-z_]*$" command_lines command_count)

# The enumerator is the id with a capital first letter, as the site table's rows name it.
set(enumerators "")
foreach(id IN LISTS siteIds_names)
  string(SUBSTRING "${id}" 0 1 initial)
  string(SUBSTRING "${id}" 1 -1 rest)
  string(TOUPPER "${initial}" initial)
  list(APPEND enumerators "${initial}${rest}")
endforeach()
list(JOIN enumerators ", " enumerator_text)
list(TRANSFORM enumerators PREPEND "AiSiteId::")
list(JOIN enumerators ", " all_ids_text)

string(JSON arming_ms ERROR_VARIABLE missing GET "${contract}" downloadCardArmingMs)
if(missing OR NOT arming_ms MATCHES "^[0-9]+$")
  message(FATAL_ERROR "${INPUT}: \"downloadCardArmingMs\" is not a whole number of milliseconds")
endif()

set(content "// Generated from ui/native/native-contract.json by tools/generate_native_contract.cmake; do not edit.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pellora {

// The AI sites, in the order reading errors list their ids. The numeric value never leaves the process; outside
// it an id is always its lower-case text.
enum class AiSiteId : std::uint8_t { ${enumerator_text} };

inline constexpr std::array<AiSiteId, ${site_count}> ALL_AI_SITE_IDS = {${all_ids_text}};

// The id texts, in the enumerators' order.
inline constexpr std::array<std::string_view, ${site_count}> AI_SITE_ID_TEXTS = {
${site_lines}};

// The names of the commands the web UI may call.
inline constexpr std::array<std::string_view, ${command_count}> NATIVE_COMMAND_NAMES = {
${command_lines}};

// How long after it is shown the download card's buttons start to count, in milliseconds.
inline constexpr int DOWNLOAD_CARD_ARMING_MS = ${arming_ms};

}  // namespace pellora
")

include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
write_if_changed("${OUTPUT}" "${content}")
