# Run by CPack on the staged package tree: compresses the manual pages and the changelog as
# Debian requires (gzip -9n: no name or time stamp inside, so the package is reproducible).
file(GLOB_RECURSE kestrel_plain
    "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*.[0-9]"
    "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/kestrel/changelog")
foreach(f IN LISTS kestrel_plain)
    execute_process(COMMAND gzip -9nf "${f}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "gzip ${f} failed")
    endif()
endforeach()
