# A test-only copy of the program's parts whose seven site addresses point at a loopback fixture server: the
# web UI is built again with that origin and the native site table is compiled with it. The program itself
# (target pellora) never sees this value.
set(PELLORA_TEST_SITE_ORIGIN "http://127.0.0.1:18731" CACHE STRING
    "Test builds only: loopback origin that serves the fixture pages of the seven AI sites")

set(loopback_ui ${CMAKE_BINARY_DIR}/tests/ui-loopback)
file(GLOB_RECURSE loopback_ui_sources CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/ui/app/* ${PROJECT_SOURCE_DIR}/ui/components/* ${PROJECT_SOURCE_DIR}/ui/native/*
     ${PROJECT_SOURCE_DIR}/ui/sites/* ${PROJECT_SOURCE_DIR}/ui/styles/* ${PROJECT_SOURCE_DIR}/ui/webviews/*
     ${PROJECT_SOURCE_DIR}/ui/assets/* ${PROJECT_SOURCE_DIR}/ui/index.html ${PROJECT_SOURCE_DIR}/ui/vite.config.ts)
add_custom_command(
  OUTPUT ${loopback_ui}/index.html
  COMMAND ${CMAKE_COMMAND} -E env PELLORA_TEST_SITE_ORIGIN=${PELLORA_TEST_SITE_ORIGIN}
          npx vite build --logLevel warn --outDir ${loopback_ui} --emptyOutDir
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ui
  DEPENDS ${loopback_ui_sources}
  COMMENT "Building the web UI with loopback site addresses")

set(loopback_assets ${CMAKE_BINARY_DIR}/tests/ui-loopback-assets)
add_custom_command(
  OUTPUT ${loopback_assets}/compiled_web_assets.cpp
  COMMAND embed_assets ${loopback_ui} ${loopback_assets} compiled_web_assets index.html
  DEPENDS embed_assets ${loopback_ui}/index.html
  COMMENT "Embedding the loopback web UI")
add_library(pellora_web_assets_loopback STATIC ${loopback_assets}/compiled_web_assets.cpp
            ${CMAKE_BINARY_DIR}/generated/web_assets/window_icon.cpp)
target_link_libraries(pellora_web_assets_loopback PUBLIC pellora_app)

# Linked as an object, so it stands in for the real site table of the config library.
add_library(pellora_site_table_loopback OBJECT ${PROJECT_SOURCE_DIR}/src/config/ai_sites.cpp)
target_compile_definitions(pellora_site_table_loopback PRIVATE PELLORA_TEST_SITE_ORIGIN="${PELLORA_TEST_SITE_ORIGIN}")
target_link_libraries(pellora_site_table_loopback PRIVATE pellora_base)
target_include_directories(pellora_site_table_loopback PRIVATE ${PROJECT_SOURCE_DIR}/src)

# The whole program with the loopback site table and web UI, run as its own process by the screenshot test.
add_executable(pellora_loopback ${PROJECT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(pellora_loopback PRIVATE pellora_site_table_loopback pellora_app pellora_web_assets_loopback)
set_target_properties(pellora_loopback PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
