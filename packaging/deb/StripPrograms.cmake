# Run by cpack on the package's staging folder before the .deb is made:
# strips every ELF file, whether it was installed as a target or as a
# renamed program, as Debian packages carry them.
file(GLOB_RECURSE zq_files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS zq_files)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" zq_magic LIMIT 4 HEX)
  if(zq_magic STREQUAL "7f454c46")
    execute_process(COMMAND strip --strip-unneeded --remove-section=.comment --remove-section=.note "${file}"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
