# The API description, docs/openapi.json: `tanectl api describe` on the built module with
# the page's error sentences (web/codes.json), rewritten when it changes. (Leak checks of a
# sanitizer build are left to the tests: the step only writes the file.)
set(TANE_OPENAPI ${CMAKE_BINARY_DIR}/openapi.json)
add_custom_command(
  OUTPUT ${TANE_OPENAPI}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:tanectl> api describe
          --module $<TARGET_FILE:tane_share_module> --codes ${CMAKE_SOURCE_DIR}/web/codes.json
          --output ${TANE_OPENAPI}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TANE_OPENAPI} ${CMAKE_SOURCE_DIR}/docs/openapi.json
  DEPENDS tanectl tane_share_module ${CMAKE_SOURCE_DIR}/web/codes.json
  COMMENT "Describing the API (docs/openapi.json)")
add_custom_target(tane_openapi ALL DEPENDS ${TANE_OPENAPI})
