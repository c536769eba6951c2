# brisel_embed(<target> <bundle> <folder>)
# Compiles every file below <folder> into <target> as byte arrays; at run time
# brisel::embedded::<bundle>() lists them by path relative to <folder>, with their exact bytes.
function(brisel_embed target bundle folder)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${folder}/*)
  set(out ${CMAKE_BINARY_DIR}/embedded/${bundle}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder} -DBUNDLE=${bundle} -DOUT=${out}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedGenerate.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/EmbedGenerate.cmake
    COMMENT "Embedding ${bundle}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
