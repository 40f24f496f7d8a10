# Installation of the manual page, the copyright notice and the examples,
# the Debian package, and the tests that check them and render the examples
# with a real ray tracer.
#
# The program is installed with debug information in the default build;
# `cmake --install --strip` and the .deb strip it.

include(GNUInstallDirs)
install(FILES man/meridex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Only the inputs of each example: frames written by a run in the source
# tree (R_0.pov, ...) and their renderings stay behind.
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILES_MATCHING PATTERN "*.pov" PATTERN "*.var" PATTERN "*.dat"
        REGEX "/[^/]*_[0-9]+\\.pov$" EXCLUDE)

set(CPACK_PACKAGE_NAME meridex)
set(CPACK_PACKAGE_VENDOR "meridex developers")
# Debian wants an e-mail address; the project has no list of its own, so
# this is a placeholder in the documentation domain. packaging/changelog
# signs with the same one.
set(CPACK_PACKAGE_CONTACT "meridex developers <meridex@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "expand a scene template into animation frames and render them")
# Lines of the long description stay under 80 characters, for terminals.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "meridex reads a scene template R.pov and a definition file R.var and"
  "writes one scene file per frame of an animation, R_0.pov, R_1.pov and so"
  "on, ready for a ray tracer. In each frame every @name@ of the template is"
  "replaced by the value the name has in that frame, and blocks between"
  "&name and & are left out while the value is not above 0. The definition"
  "file describes the values with expressions, recurrences from frame to"
  "frame, files of numbers and texts."
  ""
  "meridex-render runs meridex and renders the frames with povray, on this"
  "machine's cores, on other machines over ssh or on a Slurm cluster,"
  "rendering again only the frames that changed. It assembles a video (with"
  "ffmpeg), an animated GIF and a contact sheet (with ImageMagick) and plots"
  "the values of every frame (with gnuplot)."
  ""
  "Example animations are in /usr/share/doc/meridex/examples.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# Compresses every manual page in the staged tree, adds the changelog and
# trims the stripped binaries, for whatever the install rules put there.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb-stage.cmake)
set(CPACK_MERIDEX_CHANGELOG ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog)
find_program(MERIDEX_GZIP gzip)
set(CPACK_MERIDEX_GZIP "${MERIDEX_GZIP}")
set(CPACK_MERIDEX_STRIP "${CMAKE_STRIP}")
# meridex itself runs without any other program. What meridex-render needs
# for its usual run (frames rendered here, the video, the GIF, the sheet
# with its labels, the plot) is recommended; parallel, ssh and rsync only
# serve other machines and slurm-client a Slurm cluster.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "povray, ffmpeg, imagemagick, fonts-dejavu-core, gnuplot-nox")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "parallel, openssh-client, rsync, slurm-client")
find_program(MERIDEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MERIDEX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Without dpkg-dev the libraries cannot be worked out; these are what the
  # two programs link against: the C++ runtime, and for meridex-render
  # libpng and OpenSSL's libcrypto.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libpng16-16, libssl3")
endif()
include(CPack)

if(MERIDEX_TESTS)
  # Each driver checks for the tools it needs and fails with a message that
  # names the Debian package when one is missing.
  add_test(NAME packaging.man_page_lint
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/man-lint.sh
            ${CMAKE_CURRENT_SOURCE_DIR}/man/meridex.1)
  add_test(NAME packaging.install_layout
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/install-layout.sh
            ${CMAKE_COMMAND} ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME packaging.deb_contents
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/deb-contents.sh
            ${CMAKE_CPACK_COMMAND} ${CMAKE_CURRENT_BINARY_DIR}/CPackConfig.cmake
            ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME packaging.lintian
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/lintian.sh
            ${CMAKE_CPACK_COMMAND} ${CMAKE_CURRENT_BINARY_DIR}/CPackConfig.cmake)
  set_tests_properties(packaging.man_page_lint packaging.install_layout
                       packaging.deb_contents packaging.lintian
    PROPERTIES LABELS packaging TIMEOUT 300)
  # cpack first brings the build tree up to date; two at once under ctest -j
  # would build it side by side.
  set_tests_properties(packaging.deb_contents packaging.lintian
    PROPERTIES RESOURCE_LOCK meridex_build_tree)

  add_test(NAME render.examples
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/render/render-examples.sh
            $<TARGET_FILE:meridex> ${CMAKE_CURRENT_SOURCE_DIR}/examples)
  set_tests_properties(render.examples PROPERTIES LABELS render TIMEOUT 600)
endif()
