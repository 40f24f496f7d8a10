# Run by cpack once the files are staged and before the .deb is made from
# them: brings the staged tree in line with Debian policy for everything in
# the package, whichever cmake file installed it.
#   - every manual page is compressed with gzip -9n (symbolic links among
#     them are renamed and pointed at the compressed target);
#   - the Debian changelog is added as share/doc/<package>/changelog.gz;
#   - ELF files lose the .comment and .note sections that a plain strip
#     keeps.
# Other generators get the staged tree as it is.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(usr "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${usr}")
  message(FATAL_ERROR "no staged tree at ${usr}")
endif()
if(NOT CPACK_MERIDEX_GZIP)
  message(FATAL_ERROR "gzip was not found when the project was configured")
endif()

function(gzip_9n file)
  # -n keeps the name and time stamp out of the header, so the package is
  # the same from one build to the next.
  execute_process(COMMAND "${CPACK_MERIDEX_GZIP}" -9nf "${file}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed: ${status}")
  endif()
endfunction()

file(GLOB_RECURSE pages LIST_DIRECTORIES false "${usr}/share/man/*")
foreach(page IN LISTS pages)
  if(page MATCHES "\\.gz$")
    continue()
  endif()
  if(IS_SYMLINK "${page}")
    file(READ_SYMLINK "${page}" target)
    file(REMOVE "${page}")
    if(NOT target MATCHES "\\.gz$")
      string(APPEND target ".gz")
    endif()
    file(CREATE_LINK "${target}" "${page}.gz" SYMBOLIC)
  else()
    gzip_9n("${page}")
  endif()
endforeach()

set(doc "${usr}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_MERIDEX_CHANGELOG}" "${doc}/changelog")
file(CHMOD "${doc}/changelog"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
gzip_9n("${doc}/changelog")

if(CPACK_MERIDEX_STRIP)
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${usr}/*")
  foreach(file IN LISTS files)
    if(IS_SYMLINK "${file}")
      continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      execute_process(COMMAND "${CPACK_MERIDEX_STRIP}"
                              --remove-section=.comment --remove-section=.note
                              "${file}"
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "strip of ${file} failed: ${status}")
      endif()
    endif()
  endforeach()
endif()
