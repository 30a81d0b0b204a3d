# cmake -DHELP2MAN=… -DTOOL=<executable> -DPAGE=<output> -P write_man_page.cmake
# Writes the tool's man page with help2man and compresses it to <output>.gz (gzip -9n: no name or
# time stamp inside, so the same page gives the same bytes); the NAME line is the summary that opens the tool's
# --help ("pkgbuild - build a macOS component package ..."), the rest comes from --help as well.
execute_process(COMMAND "${TOOL}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} --help failed (${status})")
endif()
string(REGEX MATCH "^[^\n]*" first_line "${help}")
string(REGEX REPLACE "^[^ ]+ - " "" summary "${first_line}")
execute_process(
    COMMAND "${HELP2MAN}" --no-info --no-discard-stderr --section=1 --source=Cratemoor
            "--manual=Cratemoor macOS tools" "--name=${summary}" "--output=${PAGE}" "${TOOL}"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed on ${TOOL} (${status})")
endif()
file(REMOVE "${PAGE}.gz")
execute_process(COMMAND gzip -9n "${PAGE}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${PAGE} (${status})")
endif()
