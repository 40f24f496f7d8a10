# The companion command meridex-render (built from src/render beside the
# meridex program): its manual page and its tests.

# The job page's template, put into the library as one string; a change to
# it configures again.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/src/render/page.html MERIDEX_PAGE_TEMPLATE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/render/page.html)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/render/page_template.cc.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/page_template.cc @ONLY)
target_sources(meridex_render PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated/page_template.cc)

include(GNUInstallDirs)
install(FILES man/meridex-render.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(MERIDEX_TESTS)
  set(MERIDEX_RENDER_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/render-cmd)
  # Each driver takes the command and the source tree; those that render
  # check for povray, parallel and the rest and fail naming the Debian
  # package when one is missing.
  foreach(case basic incremental includes errors failures names ssh pictures twins watch preview video clean trust controls stops bands)
    add_test(NAME render_cmd.${case}
      COMMAND sh ${MERIDEX_RENDER_TESTS}/${case}.sh
              $<TARGET_FILE:meridex-render> ${CMAKE_CURRENT_SOURCE_DIR})
  endforeach()
  add_test(NAME render_cmd.plot
    COMMAND sh ${MERIDEX_RENDER_TESTS}/plot.sh
            $<TARGET_FILE:meridex-render> ${CMAKE_CURRENT_SOURCE_DIR})
  # The job page in a headless browser, written by a small program from
  # made-up jobs.
  add_executable(page_fixture tests/render-cmd/page_fixture.cc)
  target_link_libraries(page_fixture PRIVATE meridex_render)
  add_test(NAME render_cmd.page
    COMMAND sh ${MERIDEX_RENDER_TESTS}/page.sh
            $<TARGET_FILE:meridex-render> ${CMAKE_CURRENT_SOURCE_DIR} $<TARGET_FILE:page_fixture>)
  add_test(NAME render_cmd.man_page
    COMMAND sh ${MERIDEX_RENDER_TESTS}/man-page.sh
            ${CMAKE_CURRENT_SOURCE_DIR}/man/meridex-render.1
            $<TARGET_FILE:meridex-render>)
  add_test(NAME render_cmd.shellcheck
    COMMAND sh ${MERIDEX_RENDER_TESTS}/shellcheck.sh ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME render_cmd.install
    COMMAND sh ${MERIDEX_RENDER_TESTS}/install.sh
            ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND} ${CMAKE_CURRENT_BINARY_DIR}
            ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_VERSION})
  set_tests_properties(
    render_cmd.basic render_cmd.incremental render_cmd.includes render_cmd.errors render_cmd.failures
    render_cmd.names render_cmd.ssh render_cmd.twins render_cmd.plot render_cmd.pictures render_cmd.man_page
    render_cmd.watch render_cmd.preview render_cmd.video render_cmd.clean render_cmd.trust render_cmd.controls render_cmd.stops render_cmd.page render_cmd.bands
    render_cmd.shellcheck
    render_cmd.install
    PROPERTIES LABELS render-cmd TIMEOUT 300)
  # Faults injected with stand-in tools, a tmpfs it mounts where it may and
  # its own sshd; it logs in to this machine's home as render_cmd.ssh does,
  # which looks at what runs leave there.
  add_test(NAME render_cmd.faults
    COMMAND sh ${MERIDEX_RENDER_TESTS}/faults.sh
            $<TARGET_FILE:meridex-render> ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(render_cmd.faults PROPERTIES LABELS render-cmd TIMEOUT 900)
  set_tests_properties(render_cmd.ssh render_cmd.faults PROPERTIES RESOURCE_LOCK meridex_ssh_home)
  # Rendering through a batch cluster of one node, private to the test, on
  # 127.0.0.1.
  add_test(NAME render_cmd.slurm
    COMMAND sh ${MERIDEX_RENDER_TESTS}/slurm.sh
            $<TARGET_FILE:meridex-render> ${CMAKE_CURRENT_SOURCE_DIR})
  # The same with two nodes, one of them stalled.
  add_test(NAME render_cmd.slurm_handoff
    COMMAND sh ${MERIDEX_RENDER_TESTS}/slurm-handoff.sh
            $<TARGET_FILE:meridex-render> ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(render_cmd.slurm render_cmd.slurm_handoff
    PROPERTIES LABELS render-cmd TIMEOUT 240)
  # The fault table's rows that apply on Slurm, on a cluster of their own.
  add_test(NAME render_cmd.faults_slurm
    COMMAND sh ${MERIDEX_RENDER_TESTS}/faults.sh
            $<TARGET_FILE:meridex-render> ${CMAKE_CURRENT_SOURCE_DIR} slurm-interrupt slurm-renderer)
  set_tests_properties(render_cmd.faults_slurm
    PROPERTIES LABELS render-cmd TIMEOUT 400)
  # cpack brings the build tree up to date first; the packaging tests do
  # the same and must not run beside it.
  set_tests_properties(render_cmd.install PROPERTIES RESOURCE_LOCK meridex_build_tree)
endif()
