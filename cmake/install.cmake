# What `cmake --install` puts on a system (the Debian package is made from it). Everything
# private to the service lives under lib/tane, laid out as in the build, so that each program
# finds its neighbours beside itself: bin/ (server, worker, tanectl, scheduler), lib/ (the
# host and platform libraries), module/ (the module), rootfs/ (what `tanectl system init`
# copies into a root); the page goes to share/tane/web. The programs find the libraries
# through an RPATH relative to themselves, so an installed tree also runs where it lies
# (the package test runs it inside a scratch tree).
set(TANE_PRIVATE_DIR lib/tane)
set(TANE_RELATIVE_RPATH "$ORIGIN/../lib")
foreach(t tane-webapi tane-webapi-worker tanectl tane-scheduler tane_platform tane_webapi
          tane_share_module)
  set_target_properties(${t} PROPERTIES INSTALL_RPATH "${TANE_RELATIVE_RPATH}")
endforeach()
install(TARGETS tane-webapi tane-webapi-worker tanectl tane-scheduler
        RUNTIME DESTINATION ${TANE_PRIVATE_DIR}/bin)
install(TARGETS tane_platform tane_webapi LIBRARY DESTINATION ${TANE_PRIVATE_DIR}/lib)
install(TARGETS tane_share_module LIBRARY DESTINATION ${TANE_PRIVATE_DIR}/module)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/rootfs/ DESTINATION ${TANE_PRIVATE_DIR}/rootfs
        USE_SOURCE_PERMISSIONS)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/web/ DESTINATION share/tane/web)
