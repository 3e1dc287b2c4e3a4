# The Debian package, made by CPack from the package preset's install:
#   cmake --workflow --preset package   ->  build/package/klumet_VERSION_ARCH.deb
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME klumet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "klumet maintainers <maintainers@users.noreply.c-seed-45273c6d.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small unattended command scheduler")
set(CPACK_PACKAGE_DESCRIPTION
    "klumet runs the commands of one file, klumet.cfg, when their timer rules
say so: once, periodical, monthly, yearly and weekly rules, each with a
window, and a pause between runs. It rewrites the file so that the last runs
survive a restart, and ends when somebody else edits it. klumet-check
explains a file, writes timer lines from words and exports a schedule to
systemd timers or Kubernetes CronJobs.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies as dpkg-shlibdeps finds them in the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
