# Install rules and the Debian package (CPack):
#   cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=Release -DQAV_TESTS=OFF
#   ninja -C build-pkg package
# Destinations are absolute: the package owns /etc and the systemd unit, and
# the unit names these exact paths.

set(QAV_PKG_DIR ${CMAKE_CURRENT_LIST_DIR})
# Directories in the package must not depend on the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(QAV_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist CACHE PATH
    "Built control UI, packaged when it holds index.html (checked at configure time)")

# The gateway refuses to start without the UI, so only a package that ships
# the UI turns the gateway on.
if(EXISTS ${QAV_UI_DIST}/index.html)
  message(STATUS "Packaging the control UI from ${QAV_UI_DIST}")
  install(DIRECTORY ${QAV_UI_DIST}/ DESTINATION /usr/share/qav-fnos-agent/ui
          FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
          DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
  set(QAV_GATEWAY_ENVIRONMENT
      "Environment=QAV_UI_DIR=/usr/share/qav-fnos-agent/ui\nEnvironment=QAV_GATEWAY_SOCKET=%t/qav-fnos-agent/gateway.sock")
else()
  message(STATUS "No control UI in ${QAV_UI_DIST}: packaging without the gateway")
  set(QAV_GATEWAY_ENVIRONMENT "# No control UI packaged: gateway off.")
endif()
configure_file(${QAV_PKG_DIR}/qav-fnos-agent.service.in
               ${CMAKE_BINARY_DIR}/packaging/qav-fnos-agent.service @ONLY)

install(TARGETS qav-fnos-agent RUNTIME DESTINATION /usr/bin)
install(PROGRAMS ${QAV_PKG_DIR}/start DESTINATION /usr/lib/qav-fnos-agent)
install(FILES ${CMAKE_BINARY_DIR}/packaging/qav-fnos-agent.service DESTINATION /lib/systemd/system)
install(FILES ${QAV_PKG_DIR}/agent.env DESTINATION /etc/qav-fnos-agent)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION /usr/share/doc/qav-fnos-agent)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qav-fnos-agent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "QAV fnOS agent maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Audited NAS access for an fnOS NAS")
set(CPACK_PACKAGE_DESCRIPTION
    "Long-running agent that gives narrow, audited access to an fnOS NAS: a local tool API, an outbound relay link and a control UI gateway.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# As dpkg-shlibdeps reports for the binary on Debian 12; fixed here so that
# packaging needs no dpkg-dev.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libstdc++6 (>= 11), libgcc-s1 (>= 3.0), libboost-json1.81.0 (>= 1.81.0), libboost-url1.81.0 (>= 1.81.0), libcurl4 (>= 7.16.2), libssl3 (>= 3.0.0), passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${QAV_PKG_DIR}/debian/conffiles ${QAV_PKG_DIR}/debian/postinst
    ${QAV_PKG_DIR}/debian/prerm ${QAV_PKG_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
