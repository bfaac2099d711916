# Fuzz targets over the built methods, one program per method (tests/fuzz/method_*.cpp).
# With TANE_FUZZ_METHODS=ON (a clang build, scripts/fuzz-methods) each links libFuzzer;
# otherwise each runs 1000 generated inputs as a ctest case of the plain and sanitizer runs.
option(TANE_FUZZ_METHODS "Link the method fuzz targets with libFuzzer (clang)" OFF)
set(TANE_METHOD_FUZZ_ROWS
    "share_list|TANE.Core.Share|1|list"
    "share_get|TANE.Core.Share|1|get"
    "share_create|TANE.Core.Share|1|create"
    "share_delete|TANE.Core.Share|1|delete"
    "share_validate_delete|TANE.Core.Share|1|validate_delete"
    "snapshot_create|TANE.Core.Share.Snapshot|1|create"
    "snapshot_list|TANE.Core.Share.Snapshot|1|list"
    "snapshot_delete|TANE.Core.Share.Snapshot|1|delete"
    "snapshot_set|TANE.Core.Share.Snapshot|1|set"
    "snapshot_set_schedule|TANE.Core.Share.Snapshot|1|set_schedule"
    "snapshot_get_schedule|TANE.Core.Share.Snapshot|1|get_schedule"
    "permission_list|TANE.Core.Share.Permission|1|list"
    "permission_list_by_user|TANE.Core.Share.Permission|1|list_by_user"
    "permission_list_by_group|TANE.Core.Share.Permission|1|list_by_group"
    "permission_set|TANE.Core.Share.Permission|1|set"
    "permission_set_by_user_group|TANE.Core.Share.Permission|1|set_by_user_group")
set(TANE_METHOD_FUZZ_TARGETS "")
foreach(row ${TANE_METHOD_FUZZ_ROWS})
  string(REPLACE "|" ";" f "${row}")
  list(GET f 0 id)
  list(GET f 1 api)
  list(GET f 2 version)
  list(GET f 3 method)
  set(target fuzz_method_${id})
  if(TANE_FUZZ_METHODS)
    add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/method_fuzz.cpp)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/method_fuzz.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/method_driver.cpp)
    add_test(NAME MethodFuzz.${id} COMMAND ${target} 1000)
    set_tests_properties(MethodFuzz.${id} PROPERTIES TIMEOUT 300)
  endif()
  target_compile_definitions(${target} PRIVATE TANE_FUZZ_API="${api}"
                             TANE_FUZZ_VERSION=${version} TANE_FUZZ_METHOD="${method}")
  target_link_libraries(${target} PRIVATE tane_module_obj tane_test_support)
  target_link_options(${target} PRIVATE
    -Wl,--wrap=_ZN16ParameterChecker5checkEPN4TANE10APIRequestERKN4Json5ValueE)
  list(APPEND TANE_METHOD_FUZZ_TARGETS ${target})
endforeach()
