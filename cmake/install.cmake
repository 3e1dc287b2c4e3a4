# What `cmake --install` puts where. With KLUMET_PACKAGE (the package preset)
# the layout is a Debian package's: compressed manual pages, the copyright and
# the changelog beside the README, the user unit where systemd looks for it.

include(GNUInstallDirs)

# The manual pages carry the project's version, stamped in from project():
# the pages in man/ name no version of their own.
set(klumet_page_files)
foreach(name klumet.1 klumet-check.1 klumet.cfg.5)
  set(source ${PROJECT_SOURCE_DIR}/man/${name})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REGEX REPLACE "^(\\.TH [^\n]*)\"klumet\"" "\\1\"klumet ${PROJECT_VERSION}\"" text "${text}")
  file(WRITE ${CMAKE_BINARY_DIR}/man/${name} "${text}")
  list(APPEND klumet_page_files ${CMAKE_BINARY_DIR}/man/${name})
endforeach()

# The service names the installed binary, wherever the prefix puts it.
set(klumet_unit_code "
  set(KLUMET_BINARY \"@unit_binary@\")
  configure_file(\"${PROJECT_SOURCE_DIR}/contrib/klumet.service.in\"
                 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/@unit_dir@/klumet.service\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/@unit_dir@/klumet.service\")
")

install(TARGETS klumet klumet-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES examples/klumet.cfg README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# bash loads a command's completion from the file of its name when first asked.
foreach(program klumet klumet-check)
  install(FILES contrib/completion/klumet.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${program})
endforeach()
# zsh finds _klumet (both programs) on $fpath: Debian's zsh looks in
# vendor-completions, a zsh built from its source in site-functions.
if(KLUMET_PACKAGE)
  set(klumet_zsh_dir ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
else()
  set(klumet_zsh_dir ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()
install(FILES contrib/completion/_klumet DESTINATION ${klumet_zsh_dir})

if(NOT KLUMET_PACKAGE)
  install(FILES ${CMAKE_BINARY_DIR}/man/klumet.1 ${CMAKE_BINARY_DIR}/man/klumet-check.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/man/klumet.cfg.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
  set(unit_dir ${CMAKE_INSTALL_DOCDIR})
  set(unit_binary "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/klumet")
  string(CONFIGURE "${klumet_unit_code}" code @ONLY)
  install(CODE "${code}")
  return()
endif()

# The package's files, compressed as Debian wants them (-n: no time stamp in
# the gzip header, so two builds give the same bytes).
configure_file(contrib/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
set(klumet_gzipped)
foreach(file ${klumet_page_files} ${CMAKE_BINARY_DIR}/debian/changelog)
  add_custom_command(OUTPUT ${file}.gz COMMAND gzip -9nkf ${file} DEPENDS ${file} VERBATIM)
  list(APPEND klumet_gzipped ${file}.gz)
endforeach()
add_custom_target(klumet_gzipped ALL DEPENDS ${klumet_gzipped})

install(FILES ${CMAKE_BINARY_DIR}/man/klumet.1.gz ${CMAKE_BINARY_DIR}/man/klumet-check.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/man/klumet.cfg.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES contrib/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(unit_dir lib/systemd/user)
set(unit_binary ${CMAKE_INSTALL_FULL_BINDIR}/klumet)
string(CONFIGURE "${klumet_unit_code}" code @ONLY)
install(CODE "${code}")
# What strip leaves and a package does not need (as dh_strip removes it).
foreach(program klumet klumet-check)
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                        \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}/${program}\")")
endforeach()
