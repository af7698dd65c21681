# Turns a file into a C++ source that defines `extern const std::string_view NAME` holding the
# file's exact bytes, so script texts are compiled in unchanged (line breaks, quotes, dollars).
function(embed_text_file INPUT NAMESPACE NAME OUTPUT)
  add_custom_command(
    OUTPUT ${OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${INPUT} -DOUTPUT=${OUTPUT} -DNAMESPACE=${NAMESPACE} -DNAME=${NAME}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake
    DEPENDS ${INPUT} ${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake
    VERBATIM)
endfunction()
