# Writes the native side's names of the events it sends the web UI, from the "events" of
# ui/native/native-contract.json (the web UI reads the same names through ui/scripts/generate-native-contract.mjs).
# Each key becomes a constant in snake case with "_event" after it: "focusCurrentAi" is `focus_current_ai_event`.
# Run as a script: cmake -DINPUT=<native-contract.json> -DOUTPUT=<header> -P generate_native_events.cmake

cmake_minimum_required(VERSION 3.25)

file(READ "${INPUT}" contract)

string(JSON count ERROR_VARIABLE missing LENGTH "${contract}" events)
if(missing OR count EQUAL 0)
  message(FATAL_ERROR "${INPUT}: \"events\" is missing or empty")
endif()

set(lines "")
set(seen_names "")
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON key MEMBER "${contract}" events ${index})
  string(JSON name GET "${contract}" events ${key})
  if(NOT key MATCHES "^[a-z][A-Za-z]*$")
    message(FATAL_ERROR "${INPUT}: the event key \"${key}\" is not a camel-case name")
  endif()
  if(NOT name MATCHES "^(pellora://)?[a-z][a-z-]*$")
    message(FATAL_ERROR "${INPUT}: the event name \"${name}\" is not a lower-case name with hyphens")
  endif()
  if(name IN_LIST seen_names)
    message(FATAL_ERROR "${INPUT}: the event name \"${name}\" is in \"events\" twice")
  endif()
  list(APPEND seen_names "${name}")
  string(REGEX REPLACE "([A-Z])" "_\\1" constant "${key}")
  string(TOLOWER "${constant}" constant)
  string(APPEND lines "inline constexpr std::string_view ${constant}_event = \"${name}\";\n")
endforeach()

set(content "// Generated from ui/native/native-contract.json by tools/generate_native_events.cmake; do not edit.
#pragma once

#include <string_view>

namespace pellora {

// The names of the events the native side sends the main window's web UI; what each payload holds is said where
// the event is sent.
${lines}
}  // namespace pellora
")

include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
write_if_changed("${OUTPUT}" "${content}")
