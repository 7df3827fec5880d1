# Run by CPack on the staged package tree, as Debian's own tools would: compresses the manual
# pages, the changelog and the README (gzip -9n: no name or time stamp inside, so the package is
# reproducible), and drops the compiler's .comment notes from the stripped programs.
file(GLOB_RECURSE kestrel_plain
    "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*.[0-9]"
    "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/kestrel/changelog"
    "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/kestrel/README.md")
foreach(f IN LISTS kestrel_plain)
    execute_process(COMMAND gzip -9nf "${f}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "gzip ${f} failed")
    endif()
endforeach()

file(GLOB kestrel_programs
    "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/kestrel*"
    "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/libexec/kestrel/kestrel*")
foreach(f IN LISTS kestrel_programs)
    execute_process(COMMAND objcopy --remove-section=.comment "${f}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "objcopy ${f} failed")
    endif()
endforeach()
